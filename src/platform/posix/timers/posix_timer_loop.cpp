#include "platform/posix/timers/posix_timer_loop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tolvane {

std::uint64_t PosixTimerLoop::NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

bool PosixTimerLoop::SetTimer(unsigned id, unsigned periodMs) {
  // 0 is due at the next turn of the loop: how a long job lets everything else run.
  const std::uint64_t periodUs = static_cast<std::uint64_t>(periodMs) * 1000u;
  timers_[id] = Timer{periodUs, NowUs() + periodUs};
  return true;
}

bool PosixTimerLoop::KillTimer(unsigned id) {
  return timers_.erase(id) != 0;
}

bool PosixTimerLoop::Run(TimerSink& sink, int wakeFd) {
  for (;;) {
    if (wakeFd < 0 && timers_.empty()) return true;
    // The earliest due timer; ties go to the lower id, as a message queue would order them.
    unsigned nextId = 0;
    std::uint64_t nextDue = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [id, timer] : timers_) {
      if (timer.dueUs < nextDue) {
        nextDue = timer.dueUs;
        nextId = id;
      }
    }
    const std::uint64_t now = NowUs();
    int waitMs = -1;
    if (!timers_.empty()) {
      const std::uint64_t leftUs = nextDue > now ? nextDue - now : 0;
      // Round up so that a wake-up never comes before the tick is due.
      waitMs = static_cast<int>(std::min<std::uint64_t>((leftUs + 999) / 1000, 60000));
    }
    std::vector<pollfd> fds;
    // A negative descriptor is ignored by poll(): slot 0 stays the wake-up one either way.
    fds.push_back(pollfd{wakeFd, POLLIN, 0});
    if (sources_) sources_->Prepare(fds, waitMs);
    const int ready = poll(fds.data(), fds.size(), waitMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    if (sources_) {
      if (ready < 0)
        for (pollfd& fd : fds) fd.revents = 0;
      sources_->Dispatch(fds);
    }
    if (ready < 0) continue;
    auto it = timers_.find(nextId);
    if (it == timers_.end() || it->second.dueUs > NowUs()) continue;
    // Due again one period after this dispatch: ticks missed while the handler ran are not
    // made up.
    it->second.dueUs = NowUs() + it->second.periodUs;
    sink.OnTimer(nextId);
  }
}

}  // namespace tolvane
