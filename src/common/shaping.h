// What the user has done to each barcode's data before it is typed: the AIM identifier
// stripped, a repeat of the same scan ignored, replace rules, and the template around it.
// The rules and the template are kept as written in the settings file; src/keys reads them,
// and one that cannot be read does nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

inline constexpr std::uint32_t kMaxDuplicateMs = 60000;

struct Shaping {
  bool stripAim = false;
  // The same barcode again within this many ms of the last one typed is not typed; 0: off.
  std::uint32_t duplicateMs = 0;
  // [REPLACE] values, in the order they apply.
  std::vector<std::string> replace;
  // [TEMPLATE]; empty: the barcode alone ("{DATA}").
  std::string templateText;

  bool operator==(const Shaping&) const = default;
};

// What the command line named; each one it names wins over the settings file's.
struct ShapingOverride {
  std::optional<bool> stripAim;
  std::optional<std::uint32_t> duplicateMs;
  std::optional<std::vector<std::string>> replace;
  std::optional<std::string> templateText;

  Shaping Over(const Shaping& fromFile) const {
    return {stripAim.value_or(fromFile.stripAim), duplicateMs.value_or(fromFile.duplicateMs),
            replace.value_or(fromFile.replace), templateText.value_or(fromFile.templateText)};
  }
};

// The wall-clock time of the user's time zone, for a template's {DATE} and {TIME}.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const LocalTime&) const = default;
};

}  // namespace tolvane
