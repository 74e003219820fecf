// How a safe save names its temporary file beside the target: ".<name>.save-<8 hex>.tmp".
// Every file back-end uses the same rule, so that the temporary file of a killed save is
// recognised, and removed by the next save, wherever the settings were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

inline std::string SaveTempPrefix(const std::string& name) {
  return "." + name + ".save-";
}

// prefix, eight lower-case hex digits of bits, ".tmp".
inline std::string SaveTempName(const std::string& prefix, std::uint32_t bits) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = prefix;
  for (int i = 7; i >= 0; --i) name += kHex[(bits >> (4 * i)) & 0xF];
  return name + ".tmp";
}

inline bool IsSaveTempOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 12 || entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
    const char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return entry.compare(prefix.size() + 8, 4, ".tmp") == 0;
}

}  // namespace tolvane
