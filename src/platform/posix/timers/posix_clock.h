// The local time from the C library, in the TZ the program runs with.
#pragma once

#include "platform/clock_api.h"

namespace tolvane {

class PosixClock : public ClockApi {
 public:
  std::optional<LocalTime> Now() override;
};

}  // namespace tolvane
