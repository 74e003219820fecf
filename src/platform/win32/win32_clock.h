// The local time from GetLocalTime, in the user's time zone.
#pragma once

#include "platform/clock_api.h"

namespace tolvane {

class Win32Clock : public ClockApi {
 public:
  std::optional<LocalTime> Now() override;
};

}  // namespace tolvane
