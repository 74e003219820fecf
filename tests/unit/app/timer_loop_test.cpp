// The headless host's tick source: window-timer semantics over poll().
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/posix/timers/posix_timer_loop.h"

namespace tolvane {
namespace {

class Sink : public TimerSink {
 public:
  std::function<void(unsigned)> onTick;
  std::vector<unsigned> ticks;
  void OnTimer(unsigned id) override {
    // Recorded before the handler runs, so a handler that counts ticks already finds its own among
    // them.
    ticks.push_back(id);
    if (onTick) onTick(id);
  }
};

// Run returns by itself once no timer is left; -1 means there is no descriptor to wake it. Each
// timer is killed in its own third tick, so a fourth would mean that a killed timer still fired.
TEST(PosixTimerLoop, DispatchesUntilTheLastTimerIsKilled) {
  PosixTimerLoop loop;
  Sink sink;
  ASSERT_TRUE(loop.SetTimer(7, 1));
  ASSERT_TRUE(loop.SetTimer(9, 2));
  sink.onTick = [&](unsigned id) {
    const auto count = std::count(sink.ticks.begin(), sink.ticks.end(), id);
    if (count == 3) loop.KillTimer(id);
  };
  EXPECT_TRUE(loop.Run(sink, -1));
  EXPECT_EQ(std::count(sink.ticks.begin(), sink.ticks.end(), 7u), 3);
  EXPECT_EQ(std::count(sink.ticks.begin(), sink.ticks.end(), 9u), 3);
  // Killing a timer that no longer runs reports false.
  EXPECT_FALSE(loop.KillTimer(7));
}

TEST(PosixTimerLoop, AOneShotKilledInItsTickRunsOnce) {
  PosixTimerLoop loop;
  Sink sink;
  loop.SetTimer(103, 1);
  loop.SetTimer(101, 5);
  // Timer 102 is set while 103's tick is still being handled, so the loop must cope with its
  // timers changing during a dispatch.
  sink.onTick = [&](unsigned id) {
    loop.KillTimer(id);
    if (id == 103) loop.SetTimer(102, 1);  // a timer started from a tick
  };
  EXPECT_TRUE(loop.Run(sink, -1));
  // Whether 101 or 102 fires first depends on the machine's timing, so only the set of ticks is
  // compared.
  std::sort(sink.ticks.begin(), sink.ticks.end());
  EXPECT_EQ(sink.ticks, (std::vector<unsigned>{101, 102, 103}));
}

TEST(PosixTimerLoop, ABusyHandlerGetsOneTickNotTheMissedOnes) {
  PosixTimerLoop loop;
  Sink sink;
  loop.SetTimer(1, 1);
  sink.onTick = [&](unsigned) {
    if (sink.ticks.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (sink.ticks.size() == 2) loop.KillTimer(1);
  };
  // About 30 periods passed during the first tick: only one tick follows it.
  EXPECT_TRUE(loop.Run(sink, -1));
  EXPECT_EQ(sink.ticks.size(), 2u);
}

// Two timers are still set when the byte arrives, so only the descriptor can end this run. Timer 5
// must not tick a third time after the write, and 101, due after a second, has not fired at all.
TEST(PosixTimerLoop, AReadableWakeDescriptorEndsTheRun) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PosixTimerLoop loop;
  Sink sink;
  loop.SetTimer(101, 1000);
  loop.SetTimer(5, 1);
  sink.onTick = [&](unsigned) {
    if (sink.ticks.size() == 2) {
      const char byte = 1;
      ASSERT_EQ(write(fds[1], &byte, 1), 1);
    }
  };
  EXPECT_TRUE(loop.Run(sink, fds[0]));
  EXPECT_EQ(sink.ticks.size(), 2u);
  EXPECT_TRUE(loop.IsRunning(101));  // the caller ends the timers
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tolvane
