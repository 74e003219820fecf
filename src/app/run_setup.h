// What the application runs on: the platform back-ends that main (or a test, on the sim
// platform) chose, the settings path and the command line's choices. The host adds the two
// things only it can make, its timers and its message box, when it builds the application.
#pragma once

#include <optional>
#include <string>

#include "common/control_keys.h"
#include "common/pacing.h"
#include "common/shaping.h"
#include "keys/keystroke_emitter.h"
#include "platform/clock_api.h"
#include "platform/file_api.h"
#include "platform/keyboard_api.h"
#include "platform/serial_api.h"
#include "platform/session_state.h"

namespace tolvane {

struct RunSetup {
  SerialApi& serial;
  // Names Bluetooth ports after their devices; null: plain COM<n>.
  DeviceNameApi* deviceNames;
  KeyboardApi& keyboard;
  FileApi& files;
  // The full path of the settings file; empty when there is no folder for it.
  std::string iniPath;
  std::string appName = {};  // titles the message boxes
  std::string exePath = {};
  // Set when the keystrokes miss native windows (X11 in a Wayland session): what to do.
  std::string outputWarning = {};
  // How barcodes' bytes become characters (--utf8).
  Utf8Mode utf8 = Utf8Mode::Auto;
  // Whether the user's session can take keys (locked, asleep, another user's); null: always.
  SessionStateApi* session = nullptr;
  // The pauses the command line named (--key-delay-ms, --suffix-delay-ms): in force over the
  // settings file's while the program runs, never saved.
  PacingOverride pacing = {};
  // --control-keys: in force over the settings file's [CONTROLKEYS] while the program runs,
  // never saved.
  std::optional<ControlKeys> controlKeys = {};
  // --strip-aim, --duplicate-ms, --replace, --template: in force over the settings file's
  // while the program runs, never saved.
  ShapingOverride shaping = {};
  // The local time for a template's {DATE} and {TIME}; null: they are empty.
  ClockApi* clock = nullptr;
};

}  // namespace tolvane
