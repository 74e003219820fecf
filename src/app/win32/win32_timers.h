// The dialog's timers, kept by the program's own message loop instead of window timers, whose
// floor (USER_TIMER_MINIMUM, 10 ms, and the system tick of 15.6 ms on top) would stretch a
// 1 ms key pause to 10 ms and 20 ms to about 31 ms, and make the next turn of the loop that a
// 0 ms timer asks for 10 ms away. A high-resolution waitable timer (a plain one on Windows
// before 10 1803) wakes the loop, which waits in MsgWaitForMultipleObjectsEx for it and for
// messages alike. Ticks are dispatched on the UI thread one at a time, at most one pending
// per timer, and missed ticks are not made up, as with window timers.
//
// A loop that is not ours (a message box's, the menu's, the one that moves the window) sees
// none of this: a window timer (the pump) is kept armed for the earliest due tick, so that
// ticks go on there too, at window-timer precision.
#pragma once

#include <functional>

#include "app/win32/timer_schedule.h"
#include "platform/timer_api.h"
#include "platform/win32/win32_api.h"

namespace tolvane {

class Win32Timers : public TimerApi {
 public:
  // The window timer that stands in for the loop's waitable timer in loops that are not ours.
  static constexpr UINT_PTR kPumpTimerId = 0x7A11;

  Win32Timers();
  ~Win32Timers() override;
  Win32Timers(const Win32Timers&) = delete;
  Win32Timers& operator=(const Win32Timers&) = delete;

  // The window exists only once the dialog manager has created it: the host hands it over
  // before the dialog's initialisation starts its timers, and takes it back (null) when the
  // window goes; every timer ends with it.
  void SetWindow(HWND window);

  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;

  // Runs the message loop until `ended` says so after a message or a tick, or WM_QUIT comes:
  // the messages that wait, then the ticks due, then a wait for either. `dialog` gets the dialog
  // manager's keyboard (Tab, Enter, Esc); null: none. Returns false on WM_QUIT.
  bool Run(HWND dialog, const std::function<bool()>& ended, TimerSink& sink);

  // The pump's WM_TIMER, from whatever loop runs: ticks what is due. Other ids: false.
  bool OnWindowTimer(WPARAM id, TimerSink& sink);

  // Whether the waitable timer has a high resolution (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
  // was taken), for the benches' figures.
  bool HighResolution() const { return highResolution_; }

 private:
  void DispatchDue(TimerSink& sink);
  // Waits until a message comes or the next tick falls due.
  void Wait();
  void ArmPump();

  HWND window_ = nullptr;
  HANDLE waitable_ = nullptr;
  bool highResolution_ = false;
  TimerSchedule schedule_;
  bool pumpArmed_ = false;
  TimerSchedule::Clock::time_point pumpDue_{};
};

}  // namespace tolvane
