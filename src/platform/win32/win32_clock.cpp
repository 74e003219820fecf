/*
 * Copies one GetLocalTime reading into a LocalTime, so Now() holds a value on each call.
 */
#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace tolvane {

std::optional<LocalTime> Win32Clock::Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return LocalTime{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

}  // namespace tolvane
