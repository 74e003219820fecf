// Pauses while a barcode is typed, for targets that lose keys arriving at full speed (busy
// browsers, remote desktops, forms that submit on the suffix Enter before taking the text).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

inline constexpr std::uint32_t kMaxKeyDelayMs = 1000;
inline constexpr std::uint32_t kMaxSuffixDelayMs = 5000;

struct Pacing {
  // After each typed character (with its modifiers) and after each suffix key press.
  std::uint32_t keyDelayMs = 0;
  // Once, after the last character's pause and before the first suffix key.
  std::uint32_t suffixDelayMs = 0;

  bool None() const { return keyDelayMs == 0 && suffixDelayMs == 0; }
  bool operator==(const Pacing&) const = default;
};

// The pauses the command line asked for; each one it names wins over the settings file's.
struct PacingOverride {
  std::optional<std::uint32_t> keyDelayMs;
  std::optional<std::uint32_t> suffixDelayMs;

  Pacing Over(const Pacing& fromFile) const {
    return {keyDelayMs.value_or(fromFile.keyDelayMs),
            suffixDelayMs.value_or(fromFile.suffixDelayMs)};
  }
};

// A pause as written by a person: decimal digits only (no sign, no space), at most `max`.
inline std::optional<std::uint32_t> ParseDelayMs(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace tolvane
