// Picks where keystrokes go, from --output and --layout.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "platform/keyboard_api.h"
#include "platform/session_state.h"

namespace tolvane {

struct OutputNotes {
  std::string line;     // the output auto took and why: said once at start
  std::string warning;  // for the tray tip and a notification: the output misses windows
};

// auto: see output_choice.h. settingsDir keeps the desktop's grant for libei (empty: none
// kept). session (may be null): whether the user's session can take keys; libei waits for it
// when the desktop refuses a session while the screen is locked. Null with *error saying why
// when the chosen output (or, for auto, every output) cannot be used.
std::unique_ptr<KeyboardApi> MakeKeyboardOutput(const CommandLine& line,
                                                const std::string& settingsDir, std::ostream& trace,
                                                const SessionStateApi* session, std::string* error,
                                                OutputNotes* notes);

}  // namespace tolvane
