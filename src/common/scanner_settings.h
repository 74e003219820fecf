// The configuration in force. Only the application's ApplyAndSave writes it; the supervisor
// reads it at every tick and the emitter at every barcode, so a change takes effect at once.
#pragma once

#include <cstdint>
#include <string>

#include "common/control_keys.h"
#include "common/pacing.h"
#include "common/shaping.h"

namespace tolvane {

struct ScannerSettings {
  std::string comName = "COM0";  // "COM" + the port list's index
  std::string termi1 = "{ENTER}";
  std::string termi2 = "{NONE}";
  std::int32_t times1 = 1;
  std::int32_t times2 = 1;
  std::uint8_t barterm = 13;
  std::uint8_t cutterm = 1;
  std::uint8_t filterlf = 1;
  std::uint8_t feedback = 1;
  // In force: the settings file's pauses, or the command line's where it names them.
  Pacing pacing;
  // In force: the settings file's [CONTROLKEYS], or the command line's --control-keys.
  ControlKeys controlKeys = ControlKeys::Guard;
  // In force: the settings file's [STRIPAIM], [DUPLICATE], [REPLACE] and [TEMPLATE], or the
  // command line's.
  Shaping shaping;
};

}  // namespace tolvane
