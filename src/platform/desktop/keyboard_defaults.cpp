/*
 * Reads shell-style assignments line by line without running a shell, so variables and escapes
 * stay as written; lines without an equals sign are skipped, and a later assignment of a key
 * replaces an earlier one.
 */
#include "platform/desktop/keyboard_defaults.h"

#include <sstream>

namespace tolvane {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

KeyboardDefaults ParseKeyboardDefaults(const std::string& text) {
  KeyboardDefaults defaults;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = Trim(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // The size check keeps a lone quote from counting as both ends. "us,de" in quotes becomes
    // us,de; quotes that don't pair up stay in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key == "XKBMODEL") defaults.model = value;
    if (key == "XKBLAYOUT") defaults.layouts = value;
    if (key == "XKBVARIANT") defaults.variants = value;
    if (key == "XKBOPTIONS") defaults.options = value;
  }
  return defaults;
}

}  // namespace tolvane
