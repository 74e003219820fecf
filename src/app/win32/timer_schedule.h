// When each of the dialog's timers falls due, kept apart from the Windows calls that wait for
// them. Window-timer semantics: at most one tick pending per timer, ticks missed while the
// thread was busy are not made up (the next one falls due one period after the last dispatch),
// and a timer set while ticks are being dispatched, its own handler's included, ticks at the
// next turn of the loop at the earliest, so that a 0 ms timer set again and again lets the
// messages between its ticks through.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace tolvane {

class TimerSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  void Set(unsigned id, unsigned periodMs, Clock::time_point now) {
    const auto period = std::chrono::milliseconds(periodMs);
    timers_[id] = Entry{period, now + period, ++serial_};
  }
  bool Kill(unsigned id) { return timers_.erase(id) != 0; }
  bool Empty() const { return timers_.empty(); }

  // When the earliest timer falls due; none when no timer runs.
  std::optional<Clock::time_point> NextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, entry] : timers_) {
      if (!next || entry.due < *next) next = entry.due;
    }
    return next;
  }

  // Ticks each timer due at `now` once, the earliest first; `clock` says when each tick is
  // dispatched, from which its next one is counted. `tick` may set and kill timers.
  template <typename Tick, typename ClockFn>
  void DispatchDue(Clock::time_point now, ClockFn clock, Tick tick) {
    const std::uint64_t pass = serial_;
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due > now || it->second.armed > pass) continue;
        if (next == timers_.end() || it->second.due < next->second.due) next = it;
      }
      if (next == timers_.end()) return;
      next->second.due = clock() + next->second.period;
      next->second.armed = ++serial_;
      tick(next->first);
    }
  }

 private:
  struct Entry {
    Clock::duration period;
    Clock::time_point due;
    std::uint64_t armed;  // when it was last set or ticked, in the order of such events
  };
  std::map<unsigned, Entry> timers_;
  std::uint64_t serial_ = 0;
};

}  // namespace tolvane
