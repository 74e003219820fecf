// The session's state from the facts its sources send. Portable: the Linux sources (logind, the
// desktop's screen saver over D-Bus) and Windows' session and power notifications feed the same
// machine, and the tests feed it a table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/session_state.h"

namespace tolvane {

// How long a lock that was asked for (logind's Lock signal) blocks typing without a source
// confirming it. The locker answers within a few hundred milliseconds; one that never shows
// must not stop typing for good.
inline constexpr std::uint64_t LOCK_CONFIRM_LIMIT_MS = 2000;

class SessionStateMachine : public SessionStateApi {
 public:
  // nowMs: a monotonic clock in milliseconds (virtual in the tests).
  explicit SessionStateMachine(std::function<std::uint64_t()> nowMs);

  SessionBlock Current() const override;
  void SetListener(std::function<void(SessionBlock now)> changed) override;

  // logind's session properties.
  void LockedHint(bool locked);
  void Active(bool active);
  // logind's Lock signal asks the locker to lock: typing stops until a source confirms it or
  // LOCK_CONFIRM_LIMIT_MS pass. Unlock is only a request too: it restarts nothing.
  void LockRequested();
  void UnlockRequested() {}
  // A screen saver whose Active means "locked" (KDE's, Windows' lock notifications).
  void LockerActive(bool active);
  // A shield that may only blank the screen (GNOME's): it confirms a lock that was asked
  // for; going down, it means the lock screen is gone too.
  void ShieldActive(bool active);
  // logind's PrepareForSleep, Windows' suspend and resume.
  void Sleeping(bool sleeping);

  // A source's service went away: what it said no longer holds.
  enum class Source { Logind, ScreenSaver };
  void SourceLost(Source source);

 private:
  // Tells the listener when Current() is not what it told last.
  void Changed();

  std::function<std::uint64_t()> nowMs_;
  std::function<void(SessionBlock)> listener_;
  bool lockedHint_ = false;
  bool lockerActive_ = false;
  bool shieldLocked_ = false;
  bool active_ = true;
  bool sleeping_ = false;
  std::optional<std::uint64_t> lockAskedAt_;
  SessionBlock told_ = SessionBlock::None;
};

}  // namespace tolvane
