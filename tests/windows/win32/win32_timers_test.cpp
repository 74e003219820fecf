// The program's loop and its timers on a real (message-only) window under Wine: a 0 ms timer is
// the next turn of the loop, with the messages that came meanwhile served in between, and the
// ticks go on in a loop that is not ours (a message box's, the one that moves the window).
#include "app/win32/win32_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr UINT kPosted = WM_APP + 7;
constexpr unsigned kTimer = 104;

struct Recorder : TimerSink {
  Win32Timers* timers = nullptr;
  HWND window = nullptr;
  std::vector<std::string> seen;
  int ticksLeft = 0;
  void OnTimer(unsigned id) override {
    seen.push_back("tick " + std::to_string(id));
    if (--ticksLeft > 0) {
      // A message that comes while the barcode's slice runs, then the next slice.
      PostMessageW(window, kPosted, 0, 0);
      timers->SetTimer(kTimer, 0);
    } else {
      timers->KillTimer(kTimer);
    }
  }
};

Recorder* g_recorder = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_recorder && message == kPosted) {
    g_recorder->seen.push_back("message");
    return 0;
  }
  if (g_recorder && message == WM_TIMER) {
    g_recorder->timers->OnWindowTimer(wParam, *g_recorder);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class Win32TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TolvaneTimersTest";
    RegisterClassW(&wc);
    window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    timers.SetWindow(window);
    recorder.timers = &timers;
    recorder.window = window;
    g_recorder = &recorder;
  }
  void TearDown() override {
    g_recorder = nullptr;
    timers.SetWindow(nullptr);
    if (window) DestroyWindow(window);
  }

  HWND window = nullptr;
  Win32Timers timers;
  Recorder recorder;
};

TEST_F(Win32TimersTest, AZeroTimerTicksAtTheNextTurnWithTheMessagesBetween) {
  recorder.ticksLeft = 3;
  ASSERT_TRUE(timers.SetTimer(kTimer, 0));
  timers.Run(
      nullptr, [this] { return recorder.ticksLeft <= 0; }, recorder);
  EXPECT_EQ(recorder.seen,
            (std::vector<std::string>{"tick 104", "message", "tick 104", "message", "tick 104"}));
}

TEST_F(Win32TimersTest, TicksGoOnInALoopThatIsNotOurs) {
  recorder.ticksLeft = 3;
  ASSERT_TRUE(timers.SetTimer(kTimer, 5));
  // A message box's loop, say: GetMessage and DispatchMessage, nothing of ours.
  const ULONGLONG until = GetTickCount64() + 5000;
  MSG msg;
  while (recorder.ticksLeft > 0 && GetTickCount64() < until) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) continue;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  EXPECT_EQ(recorder.ticksLeft, 0);
  EXPECT_EQ(std::count(recorder.seen.begin(), recorder.seen.end(), "tick 104"), 3);
}

TEST_F(Win32TimersTest, NoWindowNoTimer) {
  timers.SetWindow(nullptr);
  EXPECT_FALSE(timers.SetTimer(kTimer, 10));
  EXPECT_FALSE(timers.KillTimer(kTimer));
}

}  // namespace
}  // namespace tolvane
