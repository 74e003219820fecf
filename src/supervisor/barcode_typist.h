// Types barcodes one after another on the loop, never waiting in it: the pause before a
// barcode, the gate, the feedback byte and its gap, the keys in short slices, and the pause
// after it are each a tick of TIMER_TYPING. Between slices the loop serves everything else
// (the window, the tray, D-Bus, the keep-alive), and the gate is asked again, so that a lock,
// a lost output or a lost port cuts a barcode within one slice, whether it is paced or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "common/ids.h"
#include "common/say.h"
#include "common/scanner_settings.h"
#include "keys/barcode_guard.h"
#include "keys/keystroke_emitter.h"
#include "platform/clock_api.h"
#include "platform/keyboard_api.h"
#include "platform/session_state.h"
#include "platform/timer_api.h"
#include "supervisor/drop_reporter.h"

namespace tolvane {

// Barcodes that wait, in order, while one is typed. At this many the supervisor reads no more
// from the port until one is typed: the rest waits in the driver, as it did while the old
// typing held the thread, and nothing is dropped.
inline constexpr std::size_t MAX_WAITING_BARCODES = 32;
inline constexpr const char* kPortLostReason = "the scanner's port went away";
inline constexpr const char* kStoppingReason = "Tolvane is stopping";

class BarcodeTypist : public TimerSink {
 public:
  struct Hooks {
    // Sends the feedback byte; false when the port refused it at once (then no gap follows).
    std::function<bool()> feedback = {};
    // Counts the links the barcodes came from: a barcode whose link changed while it was typed
    // is cut (the scanner's port went away). Null: barcodes have no link.
    std::function<unsigned()> link = {};
    // Told of each barcode just before its first pause (diagnostics, tests).
    std::function<void(const char* text)> started = {};
    // Told after a barcode's last key, before the pause after it.
    std::function<void()> keysDone = {};
    // Told when the waiting queue has room again after it was full.
    std::function<void()> room = {};
  };

  // session: where the user's session says whether it can take keys; null: always.
  BarcodeTypist(KeyboardApi& keyboard, TimerApi& timers, const ScannerSettings& settings,
                DropReporter& drops, Say say, SessionStateApi* session, Hooks hooks);
  ~BarcodeTypist() override;
  BarcodeTypist(const BarcodeTypist&) = delete;
  BarcodeTypist& operator=(const BarcodeTypist&) = delete;

  // Types `text` (NUL-terminated) with the settings in force when its turn comes: at once
  // when nothing is being typed, else after the barcodes that wait.
  void TypeBarcode(const char* text);
  void SetUtf8Mode(Utf8Mode mode) { utf8_ = mode; }
  // Where a template's {DATE} and {TIME} come from; null: they are empty.
  void SetClock(ClockApi* clock) { clock_ = clock; }

  // TIMER_TYPING.
  void OnTimer(unsigned id) override;

  // The session or the output stopped taking keys: a barcode being typed is cut, and those
  // that wait are dropped.
  void Blocked(const std::string& reason);
  // The program is stopping: a barcode being typed is cut (every key its output holds is
  // released) and the barcodes waiting are not typed; both are said.
  void Stop();

  // Nothing typed and nothing waiting.
  bool Idle() const { return phase_ == Phase::Idle && waiting_.empty(); }
  // A barcode's keys are under way (its feedback byte may have gone).
  bool Typing() const { return phase_ == Phase::Feedback || phase_ == Phase::Keys; }
  std::size_t WaitingBarcodes() const { return waiting_.size(); }
  bool Full() const { return waiting_.size() >= MAX_WAITING_BARCODES; }

  // Why the session or the output takes no keys now; empty when they do.
  std::string BlockedReason();

 private:
  enum class Phase { Idle, Before, Feedback, Keys, After };

  void Begin(std::string text);
  void Gate();
  void Slice(bool first);
  void Finish();
  // Starts the next waiting barcode, dropping at once those the session or output refuses.
  void Next();
  // Ends the barcode before its last key: keys released, the cut said and counted.
  void Cut(const std::string& reason);
  void Pause(std::uint32_t ms);
  std::string CutReason();

  KeyboardApi& keyboard_;
  TimerApi& timers_;
  const ScannerSettings& settings_;
  DropReporter& drops_;
  Say say_;
  SessionStateApi* session_;
  Hooks hooks_;
  Utf8Mode utf8_ = Utf8Mode::Auto;
  ClockApi* clock_ = nullptr;

  Phase phase_ = Phase::Idle;
  std::optional<BarcodeKeys> keys_;
  unsigned link_ = 0;  // the link the barcode being typed came from
  std::deque<std::string> waiting_;
  bool wasFull_ = false;
  bool inStep_ = false;
  std::string pendingCut_;  // a cut asked for during a step
  LeftOutNotice leftOut_;
};

}  // namespace tolvane
