// The local wall-clock time, for what the user has typed with each barcode ({DATE}, {TIME}).
// The core keeps no time of its own: pauses are timers of the loop.
#pragma once

#include <optional>

#include "common/shaping.h"

namespace tolvane {

class ClockApi {
 public:
  virtual ~ClockApi() = default;
  // Nothing when the system cannot tell the time.
  virtual std::optional<LocalTime> Now() = 0;
};

}  // namespace tolvane
