// Whether a barcode's control bytes are typed as keys. A barcode is printed by anyone, and
// most control bytes become Control chords (0x0C Ctrl+L, 0x16 Ctrl+V): by default only the
// ones that carry data (Tab, Enter, the data separators) are typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

enum class ControlKeys : std::uint8_t {
  Guard,  // every control byte that would press a shortcut is left out
  All,    // every control byte is typed, chords included
};

// The settings file's [CONTROLKEYS] value: "1" types them all, "0" guards; anything else is
// not a value.
inline std::optional<ControlKeys> ParseControlKeysValue(std::string_view text) {
  if (text == "1") return ControlKeys::All;
  if (text == "0") return ControlKeys::Guard;
  return std::nullopt;
}

// The command line's --control-keys value.
inline std::optional<ControlKeys> ParseControlKeysOption(std::string_view text) {
  if (text == "all") return ControlKeys::All;
  if (text == "guard") return ControlKeys::Guard;
  return std::nullopt;
}

}  // namespace tolvane
