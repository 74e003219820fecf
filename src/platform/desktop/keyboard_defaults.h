// The keyboard configuration file in /etc/default/keyboard's form: shell-style KEY="value"
// lines, read by the system's own lookup and by the desktop's chain alike.
#pragma once

#include <string>

namespace tolvane {

struct KeyboardDefaults {
  std::string model, layouts, variants, options;  // the lists as written ("us,de")
};

KeyboardDefaults ParseKeyboardDefaults(const std::string& text);

}  // namespace tolvane
