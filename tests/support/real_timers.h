// Window-timer semantics in real time for tests and benchmarks of the real back-ends: ticks
// are dispatched one at a time on the calling thread, at most one pending per timer, and
// a tick that fell due while a handler ran is dispatched once, late, never made up.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "platform/timer_api.h"

namespace tolvane::testing {

class RealTimers : public TimerApi {
 public:
  using Clock = std::chrono::steady_clock;

  bool SetTimer(unsigned id, unsigned periodMs) override {
    const auto period = std::chrono::milliseconds(periodMs);
    timers_[id] = Timer{period, Clock::now() + period};
    return true;
  }
  bool KillTimer(unsigned id) override { return timers_.erase(id) != 0; }

  // Dispatches ticks until `until`, or until `done` says so after a tick.
  void Run(TimerSink& sink, Clock::time_point until, const std::function<bool()>& done = {}) {
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (next == timers_.end() || it->second.due < next->second.due) next = it;
      }
      const auto wake = next == timers_.end() ? until : std::min(until, next->second.due);
      if (wake > Clock::now()) std::this_thread::sleep_until(wake);
      if (next == timers_.end() || next->second.due > until) return;
      const unsigned id = next->first;
      next->second.due = Clock::now() + next->second.period;
      sink.OnTimer(id);
      if (done && done()) return;
    }
  }

 private:
  struct Timer {
    Clock::duration period;
    Clock::time_point due;
  };
  std::map<unsigned, Timer> timers_;
};

}  // namespace tolvane::testing
