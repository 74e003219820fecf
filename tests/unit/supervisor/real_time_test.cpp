// The supervisor in real time on the Linux back-end: a pseudo-terminal plays the scanner
// and a link in ports/ makes it COM5. The link appearing, a barcode, the link going and
// coming back, with the keep-alive read off the scanner's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/real_time_rig.h"

namespace tolvane {
namespace {

using std::chrono::milliseconds;
using RealTimeSupervisor = testing::RealTimeRig;

TEST_F(RealTimeSupervisor, FollowsTheLinkAndTypesWhatTheScannerSends) {
  ASSERT_TRUE(scanner_.ok());
  engine_.Settings().feedback = 1;
  ASSERT_TRUE(engine_.Start());

  // No link: ticks pass, nothing opens.
  RunUntil([] { return false; }, milliseconds(1500));
  EXPECT_FALSE(engine_.Connected());

  Link();
  const auto opened = RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected()) << "not opened " << opened.count() << " ms after the link";

  // The keep-alive: one 't' per port-watch tick and nothing else.
  RunUntil([] { return false; }, milliseconds(3200));
  const std::string keepAlive = scanner_.Drain();
  EXPECT_GE(keepAlive.size(), 2u);
  EXPECT_LE(keepAlive.size(), 5u);
  EXPECT_EQ(keepAlive.find_first_not_of('t'), std::string::npos) << keepAlive;

  ASSERT_TRUE(scanner_.Send("Tolvane-0042\r"));
  RunUntil([&] { return keyboard_.TypedText() == "Tolvane-0042\r"; });
  EXPECT_EQ(keyboard_.TypedText(), "Tolvane-0042\r");
  EXPECT_NE(scanner_.Drain().find('F'), std::string::npos) << "feedback byte";

  Unlink();
  const auto closed = RunUntil([&] { return !engine_.Connected(); });
  EXPECT_FALSE(engine_.Connected()) << "still open " << closed.count() << " ms after unlink";

  scanner_.Drain();
  Link();
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected()) << "not reopened when the link came back";
  keyboard_.Clear();
  ASSERT_TRUE(scanner_.Send("again\r"));
  RunUntil([&] { return keyboard_.TypedText() == "again\r"; });
  EXPECT_EQ(keyboard_.TypedText(), "again\r");
}

TEST_F(RealTimeSupervisor, UnplugMidBarcodeTypesNothing) {
  ASSERT_TRUE(scanner_.ok());
  Link();
  ASSERT_TRUE(engine_.Start());
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected());
  ASSERT_TRUE(scanner_.Send("half-a-bar"));
  RunUntil([&] { return engine_.Supervisor().GatheredLength() == 10; });
  Unlink();
  RunUntil([&] { return !engine_.Connected(); });
  EXPECT_FALSE(engine_.Connected());
  EXPECT_TRUE(engine_.Supervisor().BuffersClear());
  EXPECT_TRUE(keyboard_.Events().empty());
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

using std::chrono::milliseconds;
using RealTimeTrickle = testing::RealTimeRig;

// A scanner that trickles one byte every 90 ms and never ends its barcode: before, one receive
// tick read on for as long as bytes kept coming, and the scanner heard no keep-alive.
TEST_F(RealTimeTrickle, ATricklingScannerStillGetsItsKeepAliveEverySecond) {
  ASSERT_TRUE(scanner_.ok());
  Link();
  ASSERT_TRUE(engine_.Start());
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected());
  scanner_.Drain();
  std::thread trickle([this] {
    for (int i = 0; i < 40; ++i) {
      scanner_.Send("7");
      std::this_thread::sleep_for(milliseconds(90));
    }
  });
  RunUntil([] { return false; }, milliseconds(3600));
  trickle.join();
  const std::string heard = scanner_.Drain();
  EXPECT_GE(std::count(heard.begin(), heard.end(), 't'), 3) << heard;
  EXPECT_GT(engine_.Supervisor().GatheredLength(), 30u) << "the bytes were read as they came";
}

}  // namespace
}  // namespace tolvane
