/*
 * Turns the C library's broken-down local time into LocalTime, with tm_year 126 becoming 2026 and
 * tm_mon 0 becoming 1, or nullopt on failure.
 */
#include "platform/posix/timers/posix_clock.h"

#include <ctime>

namespace tolvane {

std::optional<LocalTime> PosixClock::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr)
    return std::nullopt;
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace tolvane
