/*
 * Checks the simulator's pure building blocks in one program: option parsing, escape decoding,
 * byte display, the send schedule and the echo counters. Each test calls the functions directly
 * and compares returned values, so no terminal, clock or child process is needed. Schedule times
 * are offsets in nanoseconds from the first byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_log.h"
#include "options.h"
#include "schedule.h"
#include "text.h"

namespace tolvane::scanner {
namespace {

TEST(ScannerOptions, DefaultsAreTheWedgesDefaults) {
  const ParsedOptions parsed = ParseScannerOptions({"4006381333931"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const ScannerOptions& o = parsed.options;
  EXPECT_EQ(o.port, 5);
  EXPECT_EQ(o.terminator, 13);
  EXPECT_EQ(o.baud, 9600u);
  EXPECT_EQ(o.splitAt, 0);
  EXPECT_FALSE(o.waitConnect);
  EXPECT_FALSE(o.stay);
  EXPECT_TRUE(o.configDir.empty());
  EXPECT_EQ(o.barcodes, std::vector<std::string>{"4006381333931"});
}

TEST(ScannerOptions, ValuesInBothSpellings) {
  // The list mixes --name=value with a name followed by its value in the next argument, so both
  // paths through the parser are taken.
  const ParsedOptions parsed = ParseScannerOptions(
      {"--port=17", "--config-dir", "/tmp/x", "--terminator", "none", "--split-at=4", "--gap-ms",
       "250", "--delay-ms=30", "--wait-connect=9", "--stay", "-q", "--escapes", "--baud=19200",
       "--linger-ms=0", "A", "--", "-not-an-option"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const ScannerOptions& o = parsed.options;
  EXPECT_EQ(o.port, 17);
  EXPECT_EQ(o.configDir, "/tmp/x");
  EXPECT_EQ(o.terminator, kNoTerminator);
  EXPECT_EQ(o.splitAt, 4);
  EXPECT_EQ(o.gapMs, 250u);
  EXPECT_EQ(o.delayMs, 30u);
  EXPECT_TRUE(o.waitConnect);
  EXPECT_EQ(o.waitConnectSeconds, 9u);
  EXPECT_TRUE(o.stay && o.quiet && o.escapes);
  EXPECT_EQ(o.baud, 19200u);
  EXPECT_EQ(o.lingerMs, 0u);
  EXPECT_EQ(o.barcodes, (std::vector<std::string>{"A", "-not-an-option"}));
}

TEST(ScannerOptions, BadUsageIsRefusedWithAReason) {
  // The ranges are probed just outside their ends: port 0 and 256, terminator -1 and 256. The
  // value 5x shows that trailing characters after a number are refused.
  const std::vector<std::vector<std::string>> cases = {
      {"--port=0"},         {"--port=256"},
      {"--port=5x"},        {"--port"},
      {"--terminator=256"}, {"--terminator=-1"},
      {"--baud=0"},         {"--split-at=3"},
      {"--gap-ms=100"},     {"--split-at=0", "--gap-ms=5"},
      {"--wait-connect=x"}, {"--stay=1"},
      {"--bogus"},          {"--config-dir="},
      {"--delay-ms=-4"},
  };
  for (const auto& args : cases) {
    const ParsedOptions parsed = ParseScannerOptions(args);
    EXPECT_FALSE(parsed.ok) << args.front();
    EXPECT_FALSE(parsed.error.empty()) << args.front();
  }
}

TEST(ScannerText, EscapesDecode) {
  struct Case {
    std::string in, out;
  };
  // The expected \x1d and 01 are separate literals because C++ would otherwise read all the hex
  // digits as one escape. In the \\x41 case the doubled backslash is consumed first, so x41 stays
  // plain text. The last case gives its length, 2, since the string would otherwise stop at the
  // NUL.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\\r\\n\\tb", "a\r\n\tb"},
      {"\\x1d01",
       "\x1d"
       "01"},
      {"\\xfF", "\xff"},
      {"\\\\x41", "\\x41"},
      {"\\e\\0", std::string("\x1b\0", 2)},
  };
  for (const auto& c : cases) {
    std::string out, error;
    ASSERT_TRUE(DecodeEscapes(c.in, out, error)) << c.in << ": " << error;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // These cover a backslash at the end, one hex digit instead of two, a character that is no hex
  // digit, an unknown letter, and \x with nothing after it.
  for (const std::string bad : {"\\", "\\x4", "\\xg0", "\\q", "ab\\x"}) {
    std::string out, error;
    EXPECT_FALSE(DecodeEscapes(bad, out, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(ScannerText, ShowBytesKeepsPrintableAndEscapesTheRest) {
  EXPECT_EQ(ShowBytes("Ab1 -"), "Ab1 -");
  // The length 4 is needed because the literal begins with a NUL and would convert to an empty
  // string without it.
  EXPECT_EQ(ShowBytes(std::string("\x00\r\x7f\xe9", 4)), "\\x00\\x0D\\x7F\\xE9");
  EXPECT_EQ(ShowBytes("a\\b"), "a\\\\b");
}

TEST(ScannerSchedule, BytesFollowAtTheLinesPace) {
  const std::int64_t byteNs = ByteTimeNs(9600);
  // Ten bits at 9600 baud take 1,041,666.67 ns; the fraction is dropped.
  EXPECT_EQ(byteNs, 1'041'666);
  const auto s = ScheduleBarcode("12", 13, Pacing{});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].byte, '1');
  EXPECT_EQ(s[1].byte, '2');
  EXPECT_EQ(s[2].byte, 13);
  EXPECT_EQ(s[0].offsetNs, 0);
  EXPECT_EQ(s[1].offsetNs, byteNs);
  EXPECT_EQ(s[2].offsetNs, 2 * byteNs);
  // The last byte starts at 2 * byteNs and needs one more byte time to leave, so the line is busy
  // for three.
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
    // Terminator 0 is a real byte, unlike kNoTerminator, so ABCD gives five entries and index 4 is
    // the terminator.
    const auto s = ScheduleBarcode("ABCD", 0, Pacing{9600, c.splitAt, 200});
    ASSERT_EQ(s.size(), 5u);
    for (std::size_t i = 0; i < s.size(); ++i) {
      // With a split at 3, bytes 0 to 2 keep their places, and byte 3 moves from 3,124,998 ns to
      // 203,124,998 ns. Bytes after the split carry the same single gap.
      const std::int64_t gap = (c.splitAt <= 4 && i >= c.firstLate) ? 200'000'000 : 0;
      EXPECT_EQ(s[i].offsetNs, static_cast<std::int64_t>(i) * byteNs + gap)
          << "split " << c.splitAt << " byte " << i;
    }
  }
}

TEST(ScannerSchedule, NoTerminatorAndEmptyText) {
  EXPECT_EQ(ScheduleBarcode("AB", kNoTerminator, Pacing{}).size(), 2u);
  // An empty barcode still sends its terminator; the schedule is empty just when both are absent.
  const auto bare = ScheduleBarcode("", 13, Pacing{});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].byte, 13);
  EXPECT_TRUE(ScheduleBarcode("", kNoTerminator, Pacing{}).empty());
  EXPECT_EQ(LineBusyNs({}, 9600), 0);
}

TEST(ScannerEcho, CountsAndShowsWhatTheWedgeSends) {
  EchoLog log;
  EXPECT_EQ(log.Record('t'), "< t");
  EXPECT_EQ(log.Record('F'), "< F");
  EXPECT_EQ(log.Record('t'), "< t");
  EXPECT_EQ(log.Record(0x00), "< \\x00");
  EXPECT_EQ(log.Record('f'), "< f");
  EXPECT_EQ(log.keepAlives(), 2u);
  EXPECT_EQ(log.feedbacks(), 1u);
  EXPECT_EQ(log.others(), 2u);
  EXPECT_EQ(log.Summary(3, 42),
            "= sent 3 barcodes (42 bytes); received 5 bytes: 2 keep-alive, 1 feedback, 2 other");
}

}  // namespace
}  // namespace tolvane::scanner
