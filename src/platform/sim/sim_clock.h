// Local time that follows the virtual clock: a fixed start plus the virtual time gone by, so
// that a template's {DATE} and {TIME} are known to the tests.
#pragma once

#include <cstdint>

#include "platform/clock_api.h"
#include "platform/sim/virtual_clock.h"

namespace tolvane::sim {

class SimClock : public ClockApi {
 public:
  // Starts at `start` (the day must not end within a run: no calendar is kept).
  SimClock(const VirtualClock& clock, LocalTime start) : clock_(clock), start_(start) {}

  std::optional<LocalTime> Now() override {
    const std::uint64_t seconds =
        clock_.NowUs() / 1'000'000 +
        static_cast<std::uint64_t>(start_.hour * 3600 + start_.minute * 60 + start_.second);
    LocalTime now = start_;
    now.hour = static_cast<int>(seconds / 3600 % 24);
    now.minute = static_cast<int>(seconds / 60 % 60);
    now.second = static_cast<int>(seconds % 60);
    return now;
  }

 private:
  const VirtualClock& clock_;
  LocalTime start_;
};

}  // namespace tolvane::sim
