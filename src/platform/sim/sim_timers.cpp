/*
 * Runs timers and event sources on the shared virtual clock. Each pass of RunUntil picks the
 * earliest due timer or source, moves the clock there and calls its handler, then searches afresh,
 * since a handler may change the timers. RunWhile only finds the next due moment and leaves
 * dispatching to RunUntil.
 */
#include "platform/sim/sim_timers.h"

#include <algorithm>

namespace tolvane::sim {

bool SimTimers::SetTimer(unsigned id, unsigned periodMs) {
  if (failSet_) return false;
  const std::uint64_t period = static_cast<std::uint64_t>(periodMs) * 1000;
  timers_[id] = Timer{period, clock_.NowUs() + period};
  return true;
}

bool SimTimers::KillTimer(unsigned id) {
  return timers_.erase(id) != 0;
}

void SimTimers::RunWhile(TimerSink& sink, const std::function<bool()>& more) {
  while (more()) {
    std::uint64_t next = UINT64_MAX;
    for (const auto& [id, timer] : timers_) next = std::min(next, timer.dueUs);
    for (SimEventSource* s : sources_) next = std::min(next, s->NextEventUs());
    if (next == UINT64_MAX) return;
    // Exactly to the next tick: the clock ends where the last one ran.
    const std::uint64_t before = clock_.NowUs();
    // Everything due by that moment runs before `more` is asked again.
    RunUntil(std::max(next, before), sink);
  }
}

std::uint64_t SimTimers::RunUntil(std::uint64_t untilUs, TimerSink& sink) {
  std::uint64_t dispatched = 0;
  for (;;) {
    // Earliest due timer; ties go to the lower id, as std::map orders them.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (next == timers_.end() || it->second.dueUs < next->second.dueUs) next = it;
    }
    SimEventSource* source = nullptr;
    std::uint64_t sourceUs = UINT64_MAX;
    for (SimEventSource* s : sources_) {
      const std::uint64_t at = s->NextEventUs();
      // Strict, so the source added first wins a tie.
      if (at < sourceUs) {
        sourceUs = at;
        source = s;
      }
    }
    if (source != nullptr && sourceUs <= untilUs &&
        (next == timers_.end() || sourceUs <= next->second.dueUs)) {
      clock_.AdvanceTo(sourceUs);
      ++dispatched;
      source->DispatchEvent();
      continue;
    }
    if (next == timers_.end() || next->second.dueUs > untilUs) break;
    clock_.AdvanceTo(next->second.dueUs);
    // Set before the handler runs, so its own SetTimer or KillTimer stands. A 10 ms timer due at
    // 10 ms but dispatched at 25 is next due at 35.
    next->second.dueUs = clock_.NowUs() + next->second.periodUs;
    ++dispatched;
    sink.OnTimer(next->first);
  }
  clock_.AdvanceTo(untilUs);
  return dispatched;
}

}  // namespace tolvane::sim
