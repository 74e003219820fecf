// The loop's timers in virtual time: what window timers would do, and the 0 ms timer that must
// let the loop turn between its ticks.
#include "app/win32/timer_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

using Clock = TimerSchedule::Clock;
using std::chrono::milliseconds;

struct ScheduleTest : ::testing::Test {
  TimerSchedule schedule;
  Clock::time_point now{};
  std::vector<unsigned> ticks;

  // One turn of the loop at `now`: every tick due, with the handler `then` after each.
  template <typename Then>
  void Turn(Then then) {
    schedule.DispatchDue(
        now, [this] { return now; },
        [&](unsigned id) {
          ticks.push_back(id);
          then(id);
        });
  }
  void Turn() {
    Turn([](unsigned) {});
  }
};

TEST_F(ScheduleTest, AZeroTimerSetAgainByItsTickWaitsForTheNextTurn) {
  schedule.Set(104, 0, now);
  for (int turn = 0; turn < 3; ++turn) Turn([this](unsigned id) { schedule.Set(id, 0, now); });
  // One tick per turn: the messages between them are served.
  EXPECT_EQ(ticks, (std::vector<unsigned>{104, 104, 104}));
  ASSERT_TRUE(schedule.NextDue());
  EXPECT_EQ(*schedule.NextDue(), now);
}

TEST_F(ScheduleTest, MissedTicksAreNotMadeUpAndTheNextIsAPeriodAfterTheDispatch) {
  schedule.Set(102, 100, now);
  now += milliseconds(1050);
  Turn();
  EXPECT_EQ(ticks, (std::vector<unsigned>{102}));
  EXPECT_EQ(*schedule.NextDue(), now + milliseconds(100));
  now += milliseconds(99);
  Turn();
  EXPECT_EQ(ticks.size(), 1u);
}

TEST_F(ScheduleTest, DueTicksGoEarliestFirstAndAKilledOneDoesNotTick) {
  schedule.Set(101, 30, now);
  schedule.Set(105, 20, now);
  schedule.Set(106, 10, now);
  now += milliseconds(40);
  // The earliest kills one that is also due: it must not tick after that.
  Turn([this](unsigned id) {
    if (id == 106) schedule.Kill(101);
  });
  EXPECT_EQ(ticks, (std::vector<unsigned>{106, 105}));
}

TEST_F(ScheduleTest, NothingIsDueBeforeItsTimeAndNoTimerMeansNoWake) {
  EXPECT_FALSE(schedule.NextDue());
  schedule.Set(107, 2000, now);
  now += milliseconds(1999);
  Turn();
  EXPECT_TRUE(ticks.empty());
  EXPECT_TRUE(schedule.Kill(107));
  EXPECT_FALSE(schedule.Kill(107));
  EXPECT_FALSE(schedule.NextDue());
}

}  // namespace
}  // namespace tolvane
