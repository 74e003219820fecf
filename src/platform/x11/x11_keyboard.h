// The keyboard back-end for X11 desktops: key events through the XTest extension into the
// X server, character lookup over the server's own keymap.
#pragma once

#include <memory>
#include <string>

#include "platform/keyboard_api.h"

namespace tolvane {

// Opens the display named by $DISPLAY. Null with *error set when no display can be opened
// or the server lacks the XTest or XKB extension.
std::unique_ptr<KeyboardApi> MakeX11Keyboard(std::string* error);

}  // namespace tolvane
