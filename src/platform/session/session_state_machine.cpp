/*
 * Folds the facts its sources send into one SessionBlock. Each method that takes a fact stores it,
 * adjusts the flags and the pending request it bears on, and ends in Changed(), which tells the
 * listener only when Current() differs from told_. Current() is worked out anew at each call, so a
 * lock request expires by the clock alone.
 */
#include "platform/session/session_state_machine.h"

#include <utility>

namespace tolvane {

SessionStateMachine::SessionStateMachine(std::function<std::uint64_t()> nowMs)
    : nowMs_(std::move(nowMs)) {}

SessionBlock SessionStateMachine::Current() const {
  // The first match wins; the lock flags stay set meanwhile, so waking from sleep uncovers Locked.
  if (sleeping_) return SessionBlock::Asleep;
  if (!active_) return SessionBlock::OtherSession;
  if (lockedHint_ || lockerActive_ || shieldLocked_) return SessionBlock::Locked;
  // Asked at 5000, this holds up to 6999; at 7000 the request no longer counts.
  if (lockAskedAt_ && nowMs_() - *lockAskedAt_ < LOCK_CONFIRM_LIMIT_MS)
    return SessionBlock::Locking;
  return SessionBlock::None;
}

void SessionStateMachine::SetListener(std::function<void(SessionBlock)> changed) {
  listener_ = std::move(changed);
  told_ = Current();
}

void SessionStateMachine::LockedHint(bool locked) {
  lockedHint_ = locked;
  if (locked) lockAskedAt_.reset();
  // The desktop says the lock is over: whatever else said "locked" said it of the same lock.
  if (!locked) lockerActive_ = shieldLocked_ = false;
  Changed();
}

void SessionStateMachine::Active(bool active) {
  active_ = active;
  Changed();
}

void SessionStateMachine::LockRequested() {
  // A timer started under a confirmed lock could outlast LockedHint(false), which leaves
  // lockAskedAt_ alone, and read as Locking after the unlock.
  if (!lockedHint_ && !lockerActive_ && !shieldLocked_) lockAskedAt_ = nowMs_();
  Changed();
}

void SessionStateMachine::LockerActive(bool active) {
  lockerActive_ = active;
  if (active) lockAskedAt_.reset();
  if (!active) lockedHint_ = shieldLocked_ = false;
  Changed();
}

void SessionStateMachine::ShieldActive(bool active) {
  if (active) {
    // A blank alone stops nothing: the first key wakes the screen. Only a lock that was asked
    // for is confirmed by the shield.
    if (lockAskedAt_ && nowMs_() - *lockAskedAt_ < LOCK_CONFIRM_LIMIT_MS) shieldLocked_ = true;
    lockAskedAt_.reset();
  } else {
    shieldLocked_ = lockedHint_ = lockerActive_ = false;
    lockAskedAt_.reset();
  }
  Changed();
}

void SessionStateMachine::Sleeping(bool sleeping) {
  sleeping_ = sleeping;
  Changed();
}

void SessionStateMachine::SourceLost(Source source) {
  switch (source) {
    case Source::Logind:
      lockedHint_ = false;
      active_ = true;
      sleeping_ = false;
      lockAskedAt_.reset();
      break;
    case Source::ScreenSaver:
      lockerActive_ = shieldLocked_ = false;
      break;
  }
  Changed();
}

void SessionStateMachine::Changed() {
  const SessionBlock now = Current();
  if (now == told_) return;
  // Stored before the call, so that a fact sent from inside the listener is compared with the new
  // state.
  told_ = now;
  if (listener_) listener_(now);
}

}  // namespace tolvane
