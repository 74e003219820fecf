#include "supervisor/barcode_typist.h"

#include <utility>

namespace tolvane {

BarcodeTypist::BarcodeTypist(KeyboardApi& keyboard, TimerApi& timers,
                             const ScannerSettings& settings, DropReporter& drops, Say say,
                             SessionStateApi* session, Hooks hooks)
    : keyboard_(keyboard),
      timers_(timers),
      settings_(settings),
      drops_(drops),
      say_(std::move(say)),
      session_(session),
      hooks_(std::move(hooks)) {}

BarcodeTypist::~BarcodeTypist() {
  // The owner calls Stop; should it not, no key stays down behind the program.
  if (Typing()) keyboard_.ReleasePressed();
}

void BarcodeTypist::TypeBarcode(const char* text) {
  if (phase_ != Phase::Idle || !waiting_.empty()) {
    waiting_.emplace_back(text);
    if (Full()) wasFull_ = true;
    return;
  }
  Begin(text);
}

void BarcodeTypist::Begin(std::string text) {
  if (hooks_.started) hooks_.started(text.c_str());
  // Decoded before the pause, so that nothing but the pause and the gate precede the feedback
  // byte; the layout is the one in force now.
  keys_.emplace(text.c_str(), settings_, keyboard_.GetKeyboardLayout(), utf8_,
                keyboard_.TypesSeparatorsAsCharacters(), clock_ ? clock_->Now() : std::nullopt);
  link_ = hooks_.link ? hooks_.link() : 0;
  phase_ = Phase::Before;
  Pause(TYPE_PAUSE_BEFORE_MS);
}

void BarcodeTypist::Pause(std::uint32_t ms) {
  if (timers_.SetTimer(TIMER_TYPING, ms)) return;
  // Without its timer nothing would ever come back to this barcode.
  const std::string why = "the system refused a timer";
  if (Typing()) {
    Cut(why);
  } else if (phase_ == Phase::Before) {
    keys_.reset();
    phase_ = Phase::Idle;
    drops_.Dropped(why);
  } else {
    phase_ = Phase::Idle;
  }
}

void BarcodeTypist::OnTimer(unsigned id) {
  // A stray tick with nothing being typed does nothing.
  if (id != TIMER_TYPING || phase_ == Phase::Idle) return;
  // A one-shot: each pause sets its own length.
  timers_.KillTimer(TIMER_TYPING);
  switch (phase_) {
    case Phase::Idle:
      return;
    case Phase::Before:
      Gate();
      return;
    case Phase::Feedback:
      phase_ = Phase::Keys;
      Slice(false);
      return;
    case Phase::Keys:
      Slice(false);
      return;
    case Phase::After:
      phase_ = Phase::Idle;
      Next();
      return;
  }
}

void BarcodeTypist::Gate() {
  // The session first: a locked screen's password box must get no key, whatever the output.
  std::string why;
  if (session_ && session_->Current() != SessionBlock::None) {
    why = SessionBlockReason(session_->Current());
  } else if (const TypingGate gate = keyboard_.BeginTyping(); !gate.open) {
    why = gate.reason;
  }
  if (!why.empty()) {
    keys_.reset();
    phase_ = Phase::Idle;
    drops_.Dropped(why);
    Next();
    return;
  }
  drops_.Ended();
  // Said of barcodes that are typed: a dropped one presses nothing anyway.
  if (const auto line = leftOut_.Line(keys_->LeftOut()); line && say_) say_(*line);
  // Only now the scanner hears that the barcode was taken: never for one that was dropped.
  if (settings_.feedback && hooks_.feedback && hooks_.feedback()) {
    phase_ = Phase::Feedback;
    Pause(WRITE_PAUSE_MS);
    return;
  }
  phase_ = Phase::Keys;
  Slice(true);
}

std::string BarcodeTypist::BlockedReason() {
  if (session_ && session_->Current() != SessionBlock::None)
    return SessionBlockReason(session_->Current());
  if (const TypingGate gate = keyboard_.TypingAllowed(); !gate.open) return gate.reason;
  return {};
}

std::string BarcodeTypist::CutReason() {
  if (std::string why = BlockedReason(); !why.empty()) return why;
  if (hooks_.link && hooks_.link() != link_) return kPortLostReason;
  return {};
}

void BarcodeTypist::Slice(bool first) {
  // Right after the gate the answer is known; later the world may have moved on.
  if (!first) {
    if (const std::string why = CutReason(); !why.empty()) {
      Cut(why);
      Next();
      return;
    }
  }
  const int steps = keyboard_.StepsPerSlice();
  for (int n = 0; n < steps && !keys_->Done(); ++n) {
    // An output may tell of its own loss from inside a key event: the cut waits for the step.
    inStep_ = true;
    const std::uint32_t pause = keys_->Step(keyboard_);
    inStep_ = false;
    if (!pendingCut_.empty()) {
      Cut(std::exchange(pendingCut_, {}));
      Next();
      return;
    }
    if (pause != 0) {
      // The pause must space keys that have left, not keys waiting in a buffer.
      keyboard_.DeliverQueued();
      Pause(pause);
      return;
    }
  }
  if (!keys_->Done()) {
    keyboard_.DeliverQueued();
    Pause(0);
    return;
  }
  Finish();
}

void BarcodeTypist::Finish() {
  // A barcode the output had to cut keeps its feedback byte but counts as not typed.
  const TypingGate delivered = keyboard_.KeysDelivered();
  // Nothing is held after a barcode's last key, unless an output failed on a release; it gets
  // another try here rather than a key left down under the user's typing.
  keyboard_.ReleasePressed();
  keyboard_.EndTyping();
  keys_.reset();
  if (!delivered.open) drops_.Dropped(delivered.reason);
  phase_ = Phase::After;
  if (hooks_.keysDone) hooks_.keysDone();
  Pause(TYPE_PAUSE_AFTER_MS);
}

void BarcodeTypist::Next() {
  while (phase_ == Phase::Idle && !waiting_.empty()) {
    std::string next = std::move(waiting_.front());
    waiting_.pop_front();
    // After a cut for a lock or a lost output, the rest are dropped at once rather than each
    // after its own pause before typing.
    if (const std::string why = BlockedReason(); !why.empty()) {
      drops_.Dropped(why);
      continue;
    }
    Begin(std::move(next));
  }
  if (wasFull_ && !Full()) {
    wasFull_ = false;
    if (hooks_.room) hooks_.room();
  }
}

void BarcodeTypist::Cut(const std::string& reason) {
  if (!Typing()) return;
  if (inStep_) {
    if (pendingCut_.empty()) pendingCut_ = reason;
    return;
  }
  timers_.KillTimer(TIMER_TYPING);
  keyboard_.ReleasePressed();
  keyboard_.EndTyping();
  const std::size_t done = keys_->CharactersDone();
  const std::size_t all = keys_->Characters();
  keys_.reset();
  phase_ = Phase::Idle;
  if (say_) {
    say_("a barcode was cut after " + std::to_string(done) + " of " + std::to_string(all) +
         " characters (" + reason + ")");
  }
  // Counted with the barcodes dropped for the same reason; a stop counts nothing more.
  if (reason != kStoppingReason) drops_.Dropped(reason);
}

void BarcodeTypist::Blocked(const std::string& reason) {
  if (!Typing()) return;
  Cut(reason);
  if (!inStep_) Next();  // dropped: the session or the output takes no keys
}

void BarcodeTypist::Stop() {
  Cut(kStoppingReason);
  // One whose pause before typing had begun is as much waiting as those behind it.
  std::size_t n = waiting_.size();
  if (phase_ == Phase::Before) {
    ++n;
    timers_.KillTimer(TIMER_TYPING);
    keys_.reset();
    phase_ = Phase::Idle;
  }
  waiting_.clear();
  if (n == 0 || !say_) return;
  say_((n == 1 ? std::string("a barcode that was waiting was not typed")
               : std::to_string(n) + " barcodes that were waiting were not typed") +
       " (" + kStoppingReason + ")");
}

}  // namespace tolvane
