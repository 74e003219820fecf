// One barcode through the program's one typing path (BarcodeTypist: its pauses, gate, feedback
// byte and slices), run on a loop until it is done; what the tests and drivers of the emitter
// and of each keyboard output need. In virtual time on the sim timers, or in real time.
#pragma once

#include <chrono>
#include <functional>

#include "common/ids.h"
#include "common/scanner_settings.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_timers.h"
#include "serial/blue_serial_com.h"
#include "supervisor/barcode_typist.h"
#include "supervisor/drop_reporter.h"
#include "support/real_timers.h"

namespace tolvane::testing {

// Types `text` and runs `loop` until the typist is idle. The answer is closed, with the reason,
// when the barcode was dropped or cut. com: where the feedback byte goes (null: nowhere).
inline TypingGate TypeOneOn(TimerApi& timers, const std::function<void(BarcodeTypist&)>& loop,
                            const char* text, const ScannerSettings& settings,
                            KeyboardApi& keyboard, CBlueSerialCom* com,
                            Utf8Mode utf8 = Utf8Mode::Auto, SessionStateApi* session = nullptr) {
  DropReporter drops(nullptr);
  BarcodeTypist typist(keyboard, timers, settings, drops, nullptr, session, {[com] {
                         return com && com->WriteNow(FEEDBACK_BYTE) == WriteOutcome::Written;
                       }});
  typist.SetUtf8Mode(utf8);
  typist.TypeBarcode(text);
  loop(typist);
  return drops.Dropping() ? TypingGate::Closed(drops.Reason()) : TypingGate::Open();
}

// In virtual time: the clock stops where the barcode's last pause ends.
inline TypingGate TypeOneVirtual(sim::SimTimers& timers, const char* text,
                                 const ScannerSettings& settings, KeyboardApi& keyboard,
                                 CBlueSerialCom* com, Utf8Mode utf8 = Utf8Mode::Auto,
                                 SessionStateApi* session = nullptr) {
  return TypeOneOn(
      timers,
      [&](BarcodeTypist& typist) { timers.RunWhile(typist, [&] { return !typist.Idle(); }); }, text,
      settings, keyboard, com, utf8, session);
}

// In real time, as the program types: pauses are slept in the loop, keys go out as they would.
inline TypingGate TypeOneReal(const char* text, const ScannerSettings& settings,
                              KeyboardApi& keyboard, CBlueSerialCom* com,
                              Utf8Mode utf8 = Utf8Mode::Auto, SessionStateApi* session = nullptr) {
  RealTimers timers;
  return TypeOneOn(
      timers,
      [&](BarcodeTypist& typist) {
        timers.Run(typist, RealTimers::Clock::now() + std::chrono::minutes(10),
                   [&] { return typist.Idle(); });
      },
      text, settings, keyboard, com, utf8, session);
}

}  // namespace tolvane::testing
