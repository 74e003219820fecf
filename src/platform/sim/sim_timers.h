// Window timers in virtual time. Run() dispatches due ticks one at a time, advancing the
// clock to the next due tick; the handler's own pauses advance the clock too, so a tick that
// falls due while a handler runs is dispatched right after it, once.
#pragma once

#include <cstdint>
#include <map>

#include "platform/sim/virtual_clock.h"
#include "platform/timer_api.h"

namespace tolvane::sim {

class SimTimers : public TimerApi {
 public:
  explicit SimTimers(VirtualClock& clock) : clock_(clock) {}

  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;

  // Dispatches every tick due up to untilUs (clock time), then leaves the clock at untilUs
  // unless a handler ran past it. Returns the number of ticks dispatched.
  std::uint64_t RunUntil(std::uint64_t untilUs, TimerSink& sink);
  bool IsRunning(unsigned id) const { return timers_.count(id) != 0; }
  // Makes SetTimer fail (the platform refused a timer).
  void FailSetTimer(bool fail) { failSet_ = fail; }

 private:
  struct Timer {
    std::uint64_t periodUs;
    std::uint64_t dueUs;
  };
  VirtualClock& clock_;
  std::map<unsigned, Timer> timers_;
  bool failSet_ = false;
};

}  // namespace tolvane::sim
