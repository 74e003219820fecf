// How much longer than asked a pause on the program's loop lasts, under Wine or on Windows:
// a one-shot timer set again from its own tick, as the typist sets its key pauses, either as a
// window timer with GetMessage (how the program waited before) or on the program's loop
// (Win32Timers: a high-resolution waitable timer and MsgWaitForMultipleObjectsEx). Prints the
// overshoot's median, 99th percentile and maximum for each pause; asserts nothing.
// Usage: timer_pause [N]  (N ticks per pause, 200 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/win32/win32_timers.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

constexpr unsigned kTimer = 104;

struct Run : TimerSink {
  TimerApi* timers = nullptr;
  HWND window = nullptr;
  bool windowTimers = false;
  unsigned pauseMs = 0;
  int left = 0;
  Clock::time_point set{};
  std::vector<double> overshootMs;

  void Start() {
    set = Clock::now();
    if (windowTimers)
      ::SetTimer(window, kTimer, pauseMs, nullptr);
    else
      timers->SetTimer(kTimer, pauseMs);
  }
  void OnTimer(unsigned id) override {
    if (id != kTimer) return;
    const auto now = Clock::now();
    if (windowTimers)
      ::KillTimer(window, kTimer);
    else
      timers->KillTimer(kTimer);
    overshootMs.push_back(std::chrono::duration<double, std::milli>(now - set).count() - pauseMs);
    if (--left > 0) Start();
  }
};

Run* g_run = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && g_run) {
    // The loop's pump, as the program's window passes it on.
    if (g_run->windowTimers)
      g_run->OnTimer(static_cast<unsigned>(wParam));
    else
      static_cast<Win32Timers*>(g_run->timers)->OnWindowTimer(wParam, *g_run);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TolvaneTimerPause";
  RegisterClassW(&wc);
  // Message-only: no display is needed.
  const HWND window = CreateWindowW(L"TolvaneTimerPause", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
  if (!window) {
    std::printf("timer_pause: no window (%lu)\n", GetLastError());
    return 1;
  }
  Win32Timers loopTimers;
  loopTimers.SetWindow(window);
  std::printf("timer_pause: %d ticks per pause; the loop's waitable timer: %s\n", count,
              loopTimers.HighResolution() ? "high resolution" : "plain (system tick)");
  for (const bool windowTimers : {true, false}) {
    for (const unsigned pause : {0u, 1u, 20u}) {
      Run run;
      run.timers = &loopTimers;
      run.window = window;
      run.windowTimers = windowTimers;
      run.pauseMs = pause;
      run.left = count;
      g_run = &run;
      run.Start();
      if (windowTimers) {
        MSG msg;
        while (run.left > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      } else {
        loopTimers.Run(
            nullptr, [&run] { return run.left <= 0; }, run);
      }
      std::printf("%-14s pause %2u ms: overshoot p50 %6.2f ms, p99 %6.2f ms, max %6.2f ms\n",
                  windowTimers ? "window timer" : "program loop", pause,
                  Percentile(run.overshootMs, 50), Percentile(run.overshootMs, 99),
                  Percentile(run.overshootMs, 100));
    }
  }
  g_run = nullptr;
  loopTimers.SetWindow(nullptr);
  DestroyWindow(window);
  return 0;
}
