#include "app/win32/win32_timers.h"

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tolvane {

namespace {

using Clock = TimerSchedule::Clock;

// A pump due this much later than a tick still serves for it: ticks in loops that are not
// ours come at window-timer precision anyway, and re-arming it for every 0 ms slice would cost
// a call into the window manager each.
constexpr auto kPumpSlack = std::chrono::milliseconds(16);

}  // namespace

Win32Timers::Win32Timers() {
  // Windows before 10 1803 refuses the flag (ERROR_INVALID_PARAMETER); a plain waitable timer
  // then keeps the system tick's precision, no worse than the window timers were.
  waitable_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
  highResolution_ = waitable_ != nullptr;
  if (!waitable_) waitable_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

Win32Timers::~Win32Timers() {
  if (waitable_) CloseHandle(waitable_);
}

void Win32Timers::SetWindow(HWND window) {
  if (window_ && pumpArmed_) ::KillTimer(window_, kPumpTimerId);
  pumpArmed_ = false;
  window_ = window;
  if (!window_) schedule_ = TimerSchedule();
}

bool Win32Timers::SetTimer(unsigned id, unsigned periodMs) {
  if (!window_) return false;
  schedule_.Set(id, periodMs, Clock::now());
  ArmPump();
  return true;
}

bool Win32Timers::KillTimer(unsigned id) {
  if (!window_) return false;
  return schedule_.Kill(id);
}

void Win32Timers::ArmPump() {
  const auto next = schedule_.NextDue();
  if (!window_ || !next) return;
  if (pumpArmed_ && pumpDue_ <= *next + kPumpSlack) return;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  const UINT ms = static_cast<UINT>(std::max<long long>(left, USER_TIMER_MINIMUM));
  pumpArmed_ = ::SetTimer(window_, kPumpTimerId, ms, nullptr) != 0;
  pumpDue_ = Clock::now() + std::chrono::milliseconds(ms);
}

bool Win32Timers::OnWindowTimer(WPARAM id, TimerSink& sink) {
  if (id != kPumpTimerId) return false;
  if (window_) ::KillTimer(window_, kPumpTimerId);
  pumpArmed_ = false;
  DispatchDue(sink);
  ArmPump();
  return true;
}

void Win32Timers::DispatchDue(TimerSink& sink) {
  schedule_.DispatchDue(
      Clock::now(), [] { return Clock::now(); }, [&sink](unsigned id) { sink.OnTimer(id); });
}

void Win32Timers::Wait() {
  DWORD timeout = INFINITE;
  if (const auto next = schedule_.NextDue()) {
    const auto left = *next - Clock::now();
    if (left <= Clock::duration::zero()) {
      timeout = 0;
    } else if (waitable_) {
      // Relative due times are negative, in 100 ns units.
      LARGE_INTEGER due;
      due.QuadPart = -std::max<long long>(
          1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
      if (!SetWaitableTimer(waitable_, &due, 0, nullptr, nullptr, FALSE))
        timeout = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    } else {
      timeout = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
  }
  // MWMO_INPUTAVAILABLE: messages already looked at but left in the queue wake it too.
  MsgWaitForMultipleObjectsEx(waitable_ ? 1 : 0, waitable_ ? &waitable_ : nullptr, timeout,
                              QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

bool Win32Timers::Run(HWND dialog, const std::function<bool()>& ended, TimerSink& sink) {
  while (!ended()) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return false;
      // The dialog manager's keyboard: Tab, Enter (IDOK or the focused button), Esc (IDCANCEL).
      if (!dialog || !IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (ended()) return true;
    }
    // Window timers come after every waiting message too.
    DispatchDue(sink);
    if (ended()) return true;
    Wait();
  }
  return true;
}

}  // namespace tolvane
