// Frame rules: one table of byte streams and the frames that successive calls return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

struct Frame {
  FrameResult result;
  std::string bytes;  // what the call wrote, NUL included; empty when nothing was written
};

// One row is a scripted stream, the arguments ReadFrame gets, and the results expected from
// calling it repeatedly on the same channel.
struct Case {
  const char* what;
  std::string arriving;  // all at once, 1 ms apart
  std::uint8_t terminator;
  bool cut;
  bool filterLf;
  std::vector<Frame> frames;  // successive calls
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description instead of
// dumping the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Builds a string with an explicit length so that embedded and trailing NULs count: B("ABC\0", 4)
// holds four bytes, where the bare literal would give three.
std::string B(const char* s, std::size_t n) { return std::string(s, n); }

class ReadFrameTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReadFrameTable, SuccessiveCallsGiveTheseFrames) {
  const Case& c = GetParam();
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  line.Appear("COM1");
  CBlueSerialCom com{line, &line};
  ASSERT_EQ(com.Open("COM1", 9600, 100), 1);
  // Bytes come 1 ms apart, far below the 100 ms time-out, so a gap inside the stream never ends a
  // frame; only the silence after the last byte does.
  line.Arrive("COM1", 1000, c.arriving, 1000);
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    // The longest result is 254 data bytes, a terminator and a NUL, 256 in all. The array is
    // larger and filled with 0xEE so that a write beyond the expected end shows up in the checks
    // below.
    std::uint8_t buf[300];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    buf[0] = 0;
    const FrameResult r = com.ReadFrame(buf, 254, c.terminator, c.cut, c.filterLf);
    EXPECT_EQ(r, c.frames[i].result);
    const std::string& want = c.frames[i].bytes;
    if (want.empty()) {
      // buf[0] was set to 0 beforehand, so this holds whether the call wrote a lone NUL or
      // nothing; buf[1] shows that no data byte was stored.
      EXPECT_EQ(buf[0], 0);
      EXPECT_EQ(buf[1], 0xEE) << "buffer untouched";
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), want.size()), want);
      EXPECT_EQ(buf[want.size()], 0xEE) << "nothing written past the NUL";
    }
  }
}

// Exactly the limit passed to ReadFrame. With "yz\r" behind it, the first call reads 'y' as byte
// 255, sees that it is no terminator and returns the 254 as partial. 'y' is held and opens the
// next frame, "yz\r". When that extra byte is an LF under the filter, it is dropped, and the next
// frame starts with 'z'.
const std::string k254(254, 'x');

INSTANTIATE_TEST_SUITE_P(
    Frames, ReadFrameTable,
    ::testing::Values(
        Case{"idle line", "", 13, false, false, {{FRAME_NOTHING, ""}}},
        Case{"terminator kept", "ABC\r", 13, false, false, {{FRAME_COMPLETE, B("ABC\r\0", 5)}}},
        Case{"terminator cut", "ABC\r", 13, true, false, {{FRAME_COMPLETE, B("ABC\0", 4)}}},
        Case{"silence mid-frame", "ABC", 13, false, false,
             {{FRAME_PARTIAL, B("ABC\0", 4)}, {FRAME_NOTHING, ""}}},
        Case{"cut terminator alone", "\r", 13, true, false, {{FRAME_COMPLETE, ""}}},
        Case{"terminator alone", "\r", 13, false, false, {{FRAME_COMPLETE, B("\r\0", 2)}}},
        Case{"LF filtered", "AB\nC\r", 13, false, true, {{FRAME_COMPLETE, B("ABC\r\0", 5)}}},
        Case{"LF kept", "AB\nC\r", 13, false, false, {{FRAME_COMPLETE, B("AB\nC\r\0", 6)}}},
        Case{"LF as terminator beats the filter", "A\n", 10, false, true,
             {{FRAME_COMPLETE, B("A\n\0", 3)}}},
        Case{"CR never filtered", "A\rB\n", 10, false, true, {{FRAME_COMPLETE, B("A\rB\n\0", 5)}}},
        Case{"high terminator leaves the rest", "A\xC8" "B", 200, false, false,
             {{FRAME_COMPLETE, B("A\xC8\0", 3)}, {FRAME_PARTIAL, B("B\0", 2)}}},
        Case{"two frames together", "A\rB\r", 13, false, false,
             {{FRAME_COMPLETE, B("A\r\0", 3)}, {FRAME_COMPLETE, B("B\r\0", 3)}}},
        Case{"NUL is data when not the terminator", B("A\0B\r", 4), 13, false, false,
             {{FRAME_COMPLETE, B("A\0B\r\0", 5)}}},
        Case{"0xFF is data", "\xFF\xFE\r", 13, true, false, {{FRAME_COMPLETE, B("\xFF\xFE\0", 3)}}},
        Case{"terminator 0 is only a received NUL", B("AB\0", 3), 0, true, false,
             {{FRAME_COMPLETE, B("AB\0", 3)}, {FRAME_NOTHING, ""}}},
        Case{"terminator 0, silence is no terminator", "AB", 0, false, false,
             {{FRAME_PARTIAL, B("AB\0", 3)}, {FRAME_NOTHING, ""}}},
        Case{"254 bytes and terminator fill 256", k254 + "\r", 13, false, false,
             {{FRAME_COMPLETE, k254 + B("\r\0", 2)}}},
        Case{"burst over the limit keeps the extra byte", k254 + "yz\r", 13, false, false,
             {{FRAME_PARTIAL, k254 + B("\0", 1)}, {FRAME_COMPLETE, B("yz\r\0", 4)}}},
        Case{"extra byte at the limit is an LF under the filter", k254 + "\nz\r", 13, true, true,
             {{FRAME_PARTIAL, k254 + B("\0", 1)}, {FRAME_COMPLETE, B("z\0", 2)}}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "LF kept"
      // becomes "LF_kept". Descriptions must still differ after the replacement, since parameter
      // names have to be unique.
      std::string n = info.param.what;
      for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(ReadFrameTiming, PartialReturnsOneTimeoutAfterTheLastByte) {
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  line.Appear("COM1");
  CBlueSerialCom com{line, &line};
  ASSERT_EQ(com.Open("COM1", 9600, 100), 1);
  line.Arrive("COM1", 10000, "ABC", 1000);  // C at 12 ms
  std::uint8_t buf[256] = {};
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 0, 0), FRAME_PARTIAL);
  // The time-out starts afresh with each byte: A, B and C arrive at 10, 11 and 12 ms, and 12 + 100
  // = 112 ms. A single limit for the whole call would have ended it at 100 ms.
  EXPECT_EQ(clock.NowUs(), 112000u);
}

TEST(ReadFrameTiming, ClosingDropsAHeldByte) {
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  line.Appear("COM1");
  CBlueSerialCom com{line, &line};
  ASSERT_EQ(com.Open("COM1", 9600, 100), 1);
  // The bytes arrive at 1000, 1010, 1020 and 1030 us. With a limit of 2 the call still reads 'c',
  // to learn whether it is the terminator.
  line.Arrive("COM1", 1000, "abcd", 10);
  std::uint8_t buf[256] = {};
  EXPECT_EQ(com.ReadFrame(buf, 2, 13, 0, 0), FRAME_PARTIAL);  // "ab", 'c' held
  com.Close();
  clock.AdvanceMs(5);  // 'd' arrived while closed: lost with the link
  ASSERT_EQ(com.Open("COM1", 9600, 100), 1);
  buf[0] = 0;
  // Had 'c' survived Close, this call would return FRAME_PARTIAL with a byte from the earlier
  // connection.
  EXPECT_EQ(com.ReadFrame(buf, 2, 13, 0, 0), FRAME_NOTHING) << "the old link's byte is gone";
}

}  // namespace
}  // namespace tolvane
