// Window timers in virtual time. Run() dispatches due ticks one at a time, advancing the
// clock to the next due tick; the handler's own pauses advance the clock too, so a tick that
// falls due while a handler runs is dispatched right after it, once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/sim/virtual_clock.h"
#include "platform/timer_api.h"

namespace tolvane::sim {

// Something besides the timers that wakes the loop in virtual time (a port with bytes).
class SimEventSource {
 public:
  virtual ~SimEventSource() = default;
  // When it next has something for the loop; UINT64_MAX for never.
  virtual std::uint64_t NextEventUs() const = 0;
  // Called once the clock has reached NextEventUs().
  virtual void DispatchEvent() = 0;
};

class SimTimers : public TimerApi {
 public:
  explicit SimTimers(VirtualClock& clock) : clock_(clock) {}

  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;

  // Dispatches every tick due up to untilUs (clock time), then leaves the clock at untilUs
  // unless a handler ran past it. Returns the number of ticks dispatched.
  std::uint64_t RunUntil(std::uint64_t untilUs, TimerSink& sink);
  // Dispatches ticks and events one at a time, the clock going to each, while `more` holds.
  void RunWhile(TimerSink& sink, const std::function<bool()>& more);
  bool IsRunning(unsigned id) const { return timers_.count(id) != 0; }
  // Served with the timers from then on, before a timer due at the same moment; not owned.
  void AddSource(SimEventSource* source) { sources_.push_back(source); }
  // Makes SetTimer fail (the platform refused a timer).
  void FailSetTimer(bool fail) { failSet_ = fail; }

 private:
  struct Timer {
    std::uint64_t periodUs;
    std::uint64_t dueUs;
  };
  VirtualClock& clock_;
  std::map<unsigned, Timer> timers_;
  std::vector<SimEventSource*> sources_;
  bool failSet_ = false;
};

}  // namespace tolvane::sim
