// The timer work of the main dialog: connect when the selected port exists, keep the link
// alive, poll for frames, gather a barcode across polls and hand it to the emitter.
// The dialog owns one and forwards every timer tick to OnTimer.
#pragma once

#include <functional>

#include "common/ids.h"
#include "common/scanner_settings.h"
#include "platform/timer_api.h"
#include "serial/blue_serial_com.h"

namespace tolvane {

class ConnectionSupervisor {
 public:
  struct Hooks {
    // The port list's selected index (-1 when nothing is selected).
    std::function<int()> selectedPort;
    // Types one completed barcode (NUL-terminated); returns when done.
    std::function<void(const char* text)> typeBarcode;
    // The auto-hide tick's work.
    std::function<void()> hide;
  };

  ConnectionSupervisor(CBlueSerialCom& serial, TimerApi& timers, const ScannerSettings& settings,
                       Hooks hooks);

  void OnTimer(unsigned id);

  // The text gathered so far (for tests and diagnostics).
  const char* GatheredText() const;
};

}  // namespace tolvane
