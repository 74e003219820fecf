/*
 * Checks how barcode text and an optional terminator become bytes with send offsets in
 * nanoseconds, one byte time apart. Most expected offsets are built from ByteTimeNs, so the
 * literal in the first test anchors them.
 */
#include "schedule.h"

#include <gtest/gtest.h>

#include "options.h"

namespace tolvane::scanner {
namespace {

TEST(ScannerSchedule, BytesFollowAtTheLinesPace) {
  const std::int64_t byteNs = ByteTimeNs(9600);
  // Ten bit times at 9600 baud last 1,041,666.67 ns; the fraction is dropped.
  EXPECT_EQ(byteNs, 1'041'666);
  const auto s = ScheduleBarcode("12", 13, Pacing{});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].byte, '1');
  EXPECT_EQ(s[1].byte, '2');
  EXPECT_EQ(s[2].byte, 13);
  EXPECT_EQ(s[0].offsetNs, 0);
  EXPECT_EQ(s[1].offsetNs, byteNs);
  EXPECT_EQ(s[2].offsetNs, 2 * byteNs);
  // Busy time runs to the end of the last byte, one byte time past its offset.
  EXPECT_EQ(LineBusyNs(s, 9600), 3 * byteNs);
}

TEST(ScannerSchedule, GapGoesBeforeTheSplitCharacter) {
  const std::int64_t byteNs = ByteTimeNs(9600);
  struct Case {
    int splitAt;
    std::size_t firstLate;  // index of the first byte that comes after the gap
  };
  // A split at the text's length delays only the terminator; one beyond it is ignored.
  for (const Case c : {Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{5, 5}}) {
    // Terminator 0 is sent as a real byte, hence five entries.
    const auto s = ScheduleBarcode("ABCD", 0, Pacing{9600, c.splitAt, 200});
    ASSERT_EQ(s.size(), 5u);
    for (std::size_t i = 0; i < s.size(); ++i) {
      // With split 3, 'D' at index 3 and the terminator at 4 both shift by 200 ms.
      const std::int64_t gap = (c.splitAt <= 4 && i >= c.firstLate) ? 200'000'000 : 0;
      EXPECT_EQ(s[i].offsetNs, static_cast<std::int64_t>(i) * byteNs + gap)
          << "split " << c.splitAt << " byte " << i;
    }
  }
}

TEST(ScannerSchedule, NoTerminatorAndEmptyText) {
  EXPECT_EQ(ScheduleBarcode("AB", kNoTerminator, Pacing{}).size(), 2u);
  const auto bare = ScheduleBarcode("", 13, Pacing{});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].byte, 13);
  EXPECT_TRUE(ScheduleBarcode("", kNoTerminator, Pacing{}).empty());
  EXPECT_EQ(LineBusyNs({}, 9600), 0);
}

}  // namespace
}  // namespace tolvane::scanner
