// A far end that keeps the port open but stops reading (a pty whose master nobody reads, set
// up by win32_serial_port_test.py --far-end=stalled), on a real Wine COM port and the program's
// own loop: no write may hold the loop, the link is lost once, and the other timers go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/win32/win32_timers.h"
#include "common/ids.h"
#include "platform/win32/win32_serial.h"
#include "serial/blue_serial_com.h"
#include "serial/serial_writer.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

// The back-end as it is, noting how long its longest write took.
class TimedSerial : public Win32Serial {
 public:
  bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) override {
    const auto start = Clock::now();
    const bool ok = Win32Serial::WriteFile(port, byte, bytesWritten);
    const auto took = Clock::now() - start;
    longest = std::max(longest, took);
    ++calls;
    if (ok && bytesWritten == 0) {
      ++refused;
      refusedTime += took;
    }
    return ok;
  }
  Clock::duration longest{};
  long calls = 0;
  long refused = 0;  // true with nothing written: the write time-out ran out
  Clock::duration refusedTime{};
};

constexpr unsigned kTicker = 200;
constexpr unsigned kGiveUp = 201;

struct Loop : TimerSink {
  Win32Timers* timers = nullptr;
  SerialWriter* writer = nullptr;
  int ticks = 0;
  int ticksAfterLoss = 0;
  int losses = 0;
  bool gaveUp = false;
  void OnTimer(unsigned id) override {
    if (id == TIMER_WRITE || id == TIMER_WRITE_DEADLINE) writer->OnTimer(id);
    if (id == kTicker) {
      ++ticks;
      if (losses > 0) ++ticksAfterLoss;
    }
    if (id == kGiveUp) gaveUp = true;
  }
  bool Done() const { return gaveUp || ticksAfterLoss >= 3; }
};

Loop* g_loop = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && g_loop) {
    g_loop->timers->OnWindowTimer(wParam, *g_loop);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(Win32SerialStallTest, AFarEndThatStopsReadingIsOneLostLinkAndTheLoopGoesOn) {
  const char* com = std::getenv("TOLVANE_TEST_COM");
  if (com == nullptr) GTEST_SKIP() << "run by win32_serial_port_test.py with a pty as COM port";
  TimedSerial serial;
  Win32DeviceNames names;
  CBlueSerialCom channel(serial, &names);
  ASSERT_EQ(channel.Open(com, SCANNER_BAUD, READ_TIMEOUT_MS), 1) << serial.LastOsError().text;
  CommTimeouts timeouts;
  ASSERT_TRUE(serial.GetCommTimeouts(channel.m_hComm, timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, WRITE_WAIT_MS);

  // Fill the line's buffers as fast as the driver takes bytes, until it takes none.
  WriteOutcome outcome = WriteOutcome::Written;
  long taken = 0;
  while (taken < (4L << 20) && (outcome = channel.WriteNow('x')) == WriteOutcome::Written) ++taken;
  ASSERT_EQ(outcome, WriteOutcome::NotTaken)
      << "after " << taken << " bytes: " << serial.LastOsError().code << " "
      << serial.LastOsError().text;
  const auto fillLongest = serial.longest;
  serial.longest = {};

  WNDCLASSW wc{};
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TolvaneStallTest";
  RegisterClassW(&wc);
  const HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr) << GetLastError();
  Win32Timers timers;
  timers.SetWindow(window);
  Loop loop;
  OsError why;
  SerialWriter writer(channel, timers, [&](OsError error) {
    ++loop.losses;
    why = std::move(error);
  });
  loop.timers = &timers;
  loop.writer = &writer;
  g_loop = &loop;
  ASSERT_TRUE(timers.SetTimer(kTicker, 50));
  ASSERT_TRUE(timers.SetTimer(kGiveUp, 5000));
  const auto start = Clock::now();
  // A keep-alive and a feedback byte for a link that takes nothing.
  EXPECT_TRUE(writer.Send(KEEP_ALIVE_BYTE));
  EXPECT_TRUE(writer.Send(FEEDBACK_BYTE));
  timers.Run(
      nullptr, [&loop] { return loop.Done(); }, loop);
  const auto ran = Clock::now() - start;
  g_loop = nullptr;
  timers.SetWindow(nullptr);
  DestroyWindow(window);

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto us = [](Clock::duration d) {
    return static_cast<long long>(duration_cast<std::chrono::microseconds>(d).count());
  };
  std::printf(
      "stalled far end: %ld bytes taken before the buffer was full; longest write %lld us "
      "while filling, %lld us on the loop; %ld writes in all, %ld not taken, %lld us "
      "each on average; lost after %lld ms with %d ticks of a 50 ms timer\n",
      taken, us(fillLongest), us(serial.longest), serial.calls, serial.refused,
      serial.refused ? us(serial.refusedTime) / serial.refused : 0LL,
      static_cast<long long>(duration_cast<milliseconds>(ran).count()), loop.ticks);
  EXPECT_FALSE(loop.gaveUp);
  EXPECT_EQ(loop.losses, 1);
  EXPECT_EQ(why.text, WriteDeadlineError().text);
  EXPECT_LT(fillLongest, milliseconds(WRITE_DEADLINE_MS + 10));
  EXPECT_LT(serial.longest, milliseconds(WRITE_DEADLINE_MS + 10));
  // The loop went on while the writes were refused.
  EXPECT_GE(loop.ticksAfterLoss, 3);
  EXPECT_GE(loop.ticks, 5);
  channel.Close();
}

}  // namespace
}  // namespace tolvane
