/*
 * Runs argument lists through ParseScannerOptions and checks the result in memory, with no port or
 * process involved. The tests cover the values left when options are absent, the accepted ways to
 * write an option, and the refusals, which must come with a message.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::scanner {
namespace {

TEST(ScannerOptions, DefaultsAreTheWedgesDefaults) {
  const ParsedOptions parsed = ParseScannerOptions({"4006381333931"});
  // The fatal check ends the test here, so the fields below are read from a successful parse.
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
  // One option fills two fields: --wait-connect=9 sets the flag and the number of seconds.
  EXPECT_TRUE(o.waitConnect);
  EXPECT_EQ(o.waitConnectSeconds, 9u);
  EXPECT_TRUE(o.stay && o.quiet && o.escapes);
  EXPECT_EQ(o.baud, 19200u);
  EXPECT_EQ(o.lingerMs, 0u);
  // The -- ends option parsing, which lets a barcode begin with a dash.
  EXPECT_EQ(o.barcodes, (std::vector<std::string>{"A", "-not-an-option"}));
}

TEST(ScannerOptions, BadUsageIsRefusedWithAReason) {
  // Split and gap are refused when one comes without the other, and a split at 0 is refused even
  // with a gap. --stay=1 fails because that switch takes no value.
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

}  // namespace
}  // namespace tolvane::scanner
