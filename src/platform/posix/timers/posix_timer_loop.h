// Window-timer semantics on a plain POSIX thread: the run loop dispatches due ticks one at a
// time on the calling thread, keeps at most one pending per timer and makes up no missed
// tick (the next one falls due one period after the last dispatch). It sleeps in poll() on a
// wake-up descriptor, so a signal delivered through a signalfd or a self-pipe ends it at once.
#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/timer_api.h"

namespace tolvane {

// Descriptors of another event source (a library's main context) polled with the timers.
class PollSources {
 public:
  virtual ~PollSources() = default;
  // Appends descriptors to fds and may shorten timeoutMs (-1: no limit).
  virtual void Prepare(std::vector<pollfd>& fds, int& timeoutMs) = 0;
  // After every poll, with the same vector and its revents.
  virtual void Dispatch(const std::vector<pollfd>& fds) = 0;
};

class PosixTimerLoop : public TimerApi {
 public:
  // Served between ticks from then on; not owned.
  void AddPollSources(PollSources* sources) { sources_ = sources; }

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
  PollSources* sources_ = nullptr;
};

}  // namespace tolvane
