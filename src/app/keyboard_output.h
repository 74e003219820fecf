// Picks where keystrokes go, from --output and --layout.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "platform/keyboard_api.h"

namespace tolvane {

// auto: on a Wayland session the compositor's virtual keyboard when it offers one; then the
// X server when one is reachable, else uinput. Null with *error saying why when
// the chosen output (or, for auto, every output) cannot be used.
std::unique_ptr<KeyboardApi> MakeKeyboardOutput(const CommandLine& line, std::ostream& trace,
                                                std::string* error);

}  // namespace tolvane
