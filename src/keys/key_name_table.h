// The suffix keys a user can have typed after each barcode. The same name is shown in the
// lists, stored in the settings file and looked up when typing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

struct KeyName {
  std::string_view name;
  std::optional<std::uint8_t> vk;
};

class KeyNameTable {
 public:
  static constexpr std::size_t kCount = 37;
  static constexpr int kDefaultTermi1 = 7;  // "{ENTER}"
  static constexpr int kDefaultTermi2 = 0;  // "{NONE}"

  static const std::array<KeyName, kCount>& Entries();
  // Whole-name, case-sensitive lookup; no key code for "{NONE}" and unknown names.
  static std::optional<std::uint8_t> KeyCode(std::string_view name);
  static bool IsNone(std::string_view name) { return name == "{NONE}"; }
};

}  // namespace tolvane
