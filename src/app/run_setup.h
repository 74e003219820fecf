// What main hands to a host runner: the platform back-ends it chose and the settings path.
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
  DeviceNameApi& deviceNames;
  KeyboardApi& keyboard;
  FileApi& files;
  std::string iniPath;
  std::string appName;  // titles the message boxes
  std::string exePath;
  // Set when the keystrokes miss native windows (X11 in a Wayland session): what to do.
  std::string outputWarning;
  Utf8Mode utf8 = Utf8Mode::Auto;
  // Whether the user's session can take keys; null: always.
  SessionStateApi* session = nullptr;
  // The command line's pauses, over the settings file's.
  PacingOverride pacing = {};
  // The command line's control keys, over the settings file's.
  std::optional<ControlKeys> controlKeys;
  // The command line's shaping, over the settings file's.
  ShapingOverride shaping = {};
  // The local time for a template's {DATE} and {TIME}.
  ClockApi* clock = nullptr;
};

}  // namespace tolvane
