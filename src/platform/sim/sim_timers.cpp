#include "platform/sim/sim_timers.h"

namespace tolvane::sim {

bool SimTimers::SetTimer(unsigned id, unsigned periodMs) {
  if (failSet_) return false;
  const std::uint64_t period = static_cast<std::uint64_t>(periodMs) * 1000;
  timers_[id] = Timer{period, clock_.NowUs() + period};
  return true;
}

bool SimTimers::KillTimer(unsigned id) { return timers_.erase(id) != 0; }

std::uint64_t SimTimers::RunUntil(std::uint64_t untilUs, TimerSink& sink) {
  std::uint64_t dispatched = 0;
  for (;;) {
    // Earliest due timer; ties go to the lower id, as std::map orders them.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (next == timers_.end() || it->second.dueUs < next->second.dueUs) next = it;
    }
    if (next == timers_.end() || next->second.dueUs > untilUs) break;
    clock_.AdvanceTo(next->second.dueUs);
    next->second.dueUs = clock_.NowUs() + next->second.periodUs;
    ++dispatched;
    sink.OnTimer(next->first);
  }
  clock_.AdvanceTo(untilUs);
  return dispatched;
}

}  // namespace tolvane::sim
