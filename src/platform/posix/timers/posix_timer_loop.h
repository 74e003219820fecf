// Window-timer semantics on a plain POSIX thread: the run loop dispatches due ticks one at a
// time on the calling thread, keeps at most one pending per timer and makes up no missed
// tick (the next one falls due one period after the last dispatch). It sleeps in poll() on a
// wake-up descriptor, so a signal delivered through a signalfd or a self-pipe ends it at once.
#pragma once

#include <cstdint>
#include <map>

#include "platform/timer_api.h"

namespace tolvane {

class PosixTimerLoop : public TimerApi {
 public:
  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;

  // Runs until wakeFd becomes readable (its data is left for the caller) or, with a
  // negative wakeFd, until no timer is left. Returns false when polling failed.
  bool Run(TimerSink& sink, int wakeFd);

  bool IsRunning(unsigned id) const { return timers_.count(id) != 0; }

 private:
  struct Timer {
    std::uint64_t periodUs;
    std::uint64_t dueUs;
  };
  static std::uint64_t NowUs();
  std::map<unsigned, Timer> timers_;
};

}  // namespace tolvane
