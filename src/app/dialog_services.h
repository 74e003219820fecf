// The operating-system services the dialog owns or uses for its whole life, handed over by
// whoever starts it (main, or a test on the sim platform).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/control_keys.h"
#include "common/pacing.h"
#include "common/shaping.h"
#include "keys/keystroke_emitter.h"
#include "platform/clock_api.h"
#include "platform/file_api.h"
#include "platform/keyboard_api.h"
#include "platform/message_box.h"
#include "platform/serial_api.h"
#include "platform/session_state.h"
#include "platform/timer_api.h"

namespace tolvane {

struct DialogServices {
  SerialApi& serial;
  DeviceNameApi* deviceNames;
  KeyboardApi& keyboard;
  TimerApi& timers;
  FileApi& files;
  MessageBoxApi& messageBox;
  // The full path of the settings file, built once during the dialog's initialisation.
  std::function<std::string()> buildIniPath;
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
