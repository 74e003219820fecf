// The session's state from its sources' signals, in every order that matters: a lock is only
// a lock when the desktop or logind confirms it, a blank alone stops nothing, Unlock alone
// restarts nothing, and a source that goes away takes what it said with it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/session/session_state_machine.h"

namespace tolvane {
namespace {

using Step = std::function<void(SessionStateMachine&, std::uint64_t& nowMs)>;

// The argument is captured by value because the step runs after this call has returned. The clock
// parameter goes unused here: of these steps, only Wait moves time.
Step LockedHint(bool b) {
  return [b](SessionStateMachine& m, std::uint64_t&) { m.LockedHint(b); };
}
Step Active(bool b) {
  return [b](SessionStateMachine& m, std::uint64_t&) { m.Active(b); };
}
Step Locker(bool b) {
  return [b](SessionStateMachine& m, std::uint64_t&) { m.LockerActive(b); };
}
Step Shield(bool b) {
  return [b](SessionStateMachine& m, std::uint64_t&) { m.ShieldActive(b); };
}
Step Sleep(bool b) {
  return [b](SessionStateMachine& m, std::uint64_t&) { m.Sleeping(b); };
}
const Step kLock = [](SessionStateMachine& m, std::uint64_t&) { m.LockRequested(); };
const Step kUnlock = [](SessionStateMachine& m, std::uint64_t&) { m.UnlockRequested(); };
// Moves the clock that the machine reads and calls nothing on the machine. An expiry reached by
// waiting must therefore show when Current() is asked, with no signal to trigger it.
Step Wait(std::uint64_t ms) {
  return [ms](SessionStateMachine&, std::uint64_t& now) { now += ms; };
}
Step Lost(SessionStateMachine::Source s) {
  return [s](SessionStateMachine& m, std::uint64_t&) { m.SourceLost(s); };
}

TEST(SessionState, FollowsItsSourcesSignals) {
  using B = SessionBlock;
  using S = SessionStateMachine::Source;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Compared once, after the last step; the states passed through on the way are not checked
    // here.
    B after;
  };
  // Saying false and being lost differ. LockedHint(false) ends the lock even while the locker
  // still says true, but losing the screen saver leaves logind's hint standing. Losing logind
  // takes back its lock hint, its inactive session and its sleep together. A shield by itself
  // becomes a lock only when a request came shortly before it: kLock then Shield(true) is Locked,
  // and still is 60,000 ms later, while kLock, Wait(2500), Shield(true) is None.
  const Case cases[] = {
      {"nothing said", {}, B::None},
      {"LockedHint", {LockedHint(true)}, B::Locked},
      {"LockedHint and back", {LockedHint(true), LockedHint(false)}, B::None},
      {"LockedHint flapping", {LockedHint(true), LockedHint(false), LockedHint(true)}, B::Locked},
      {"KDE's locker", {Locker(true)}, B::Locked},
      {"KDE's locker gone", {Locker(true), Locker(false)}, B::None},
      {"locker and hint, the hint clears first",
       {Locker(true), LockedHint(true), LockedHint(false)},
       B::None},
      {"GNOME blanks without a lock", {Shield(true)}, B::None},
      {"Lock asked for", {kLock}, B::Locking},
      {"Lock asked for, unconfirmed past the limit", {kLock, Wait(LOCK_CONFIRM_LIMIT_MS)}, B::None},
      {"Lock confirmed by GNOME's shield", {kLock, Shield(true), Wait(60'000)}, B::Locked},
      {"Lock confirmed by LockedHint",
       {kLock, Wait(500), LockedHint(true), Wait(60'000)},
       B::Locked},
      {"a shield after the limit confirms nothing", {kLock, Wait(2500), Shield(true)}, B::None},
      {"GNOME's shield down ends the lock", {kLock, Shield(true), Shield(false)}, B::None},
      {"GNOME's shield down ends a LockedHint too",
       {Shield(true), LockedHint(true), Shield(false)},
       B::None},
      {"Unlock alone restarts nothing", {LockedHint(true), kUnlock}, B::Locked},
      {"Unlock during Locking restarts nothing", {kLock, kUnlock}, B::Locking},
      {"Lock while locked stays locked", {LockedHint(true), kLock, Wait(5000)}, B::Locked},
      {"another session in front", {Active(false)}, B::OtherSession},
      {"back in front", {Active(false), Active(true)}, B::None},
      {"back in front, still locked", {LockedHint(true), Active(false), Active(true)}, B::Locked},
      {"going to sleep", {Sleep(true)}, B::Asleep},
      {"asleep wins over locked", {LockedHint(true), Sleep(true)}, B::Asleep},
      {"woken up locked", {LockedHint(true), Sleep(true), Sleep(false)}, B::Locked},
      {"woken up", {Sleep(true), Sleep(false)}, B::None},
      {"logind restarts", {LockedHint(true), Active(false), Sleep(true), Lost(S::Logind)}, B::None},
      {"the screen saver restarts", {Locker(true), Lost(S::ScreenSaver)}, B::None},
      {"the screen saver restarts, logind still says locked",
       {LockedHint(true), Locker(true), Lost(S::ScreenSaver)},
       B::Locked},
      {"a source back after a restart says locked again",
       {Locker(true), Lost(S::ScreenSaver), Locker(true)},
       B::Locked},
  };
  for (const Case& c : cases) {
    std::uint64_t now = 0;
    // The machine's clock reads `now` by reference, so what Wait adds is seen at the next reading.
    // A new machine and clock per case keep one case's signals out of the next.
    SessionStateMachine machine([&now] { return now; });
    for (const Step& step : c.steps) step(machine, now);
    EXPECT_EQ(machine.Current(), c.after) << c.what;
  }
}

// The clock stays at 0 throughout, so a pending Locking cannot run out and the signals alone cause
// the changes.
TEST(SessionState, TellsEachChangeOnce) {
  std::uint64_t now = 0;
  SessionStateMachine machine([&now] { return now; });
  std::vector<SessionBlock> told;
  // The expected list begins with Locking, so registering a listener must not report the initial
  // None.
  machine.SetListener([&told](SessionBlock b) { told.push_back(b); });
  machine.LockRequested();
  machine.LockedHint(true);
  machine.LockerActive(true);  // the same lock, said again
  // Ends the lock although LockerActive(true) was not taken back. The None expected after waking
  // shows that the locker's earlier word does not bring the lock back.
  machine.LockedHint(false);
  machine.Sleeping(true);
  machine.Sleeping(false);
  EXPECT_EQ(told, (std::vector<SessionBlock>{SessionBlock::Locking, SessionBlock::Locked,
                                             SessionBlock::None, SessionBlock::Asleep,
                                             SessionBlock::None}));
}

}  // namespace
}  // namespace tolvane
