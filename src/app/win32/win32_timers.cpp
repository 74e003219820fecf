#include "app/win32/win32_timers.h"

namespace tolvane {

bool Win32Timers::SetTimer(unsigned id, unsigned periodMs) {
  if (!window_) return false;
  return ::SetTimer(window_, id, periodMs, nullptr) != 0;
}

bool Win32Timers::KillTimer(unsigned id) {
  if (!window_) return false;
  return ::KillTimer(window_, id) != 0;
}

}  // namespace tolvane
