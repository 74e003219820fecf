// The dialog's timers as Windows window timers: SetTimer/KillTimer on the dialog window, so
// every tick arrives as WM_TIMER through the dialog manager's loop, one at a time, with at
// most one pending per timer (the system's own rule).
#pragma once

#include "app/win32/win32_api.h"
#include "platform/timer_api.h"

namespace tolvane {

class Win32Timers : public TimerApi {
 public:
  // The window exists only once the dialog manager has created it: the host hands it over
  // before the dialog's initialisation starts its timers.
  void SetWindow(HWND window) { window_ = window; }

  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;

 private:
  HWND window_ = nullptr;
};

}  // namespace tolvane
