/*
 * Checks decoding of backslash escapes into raw bytes, and the display of raw bytes as readable
 * text.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::scanner {
namespace {

TEST(ScannerText, EscapesDecode) {
  struct Case {
    std::string in, out;
  };
  // A hex escape takes exactly two digits, so \x1d01 gives byte 1D and then the text 01. The
  // explicit length 2 keeps the trailing NUL.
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
  for (const std::string bad : {"\\", "\\x4", "\\xg0", "\\q", "ab\\x"}) {
    std::string out, error;
    EXPECT_FALSE(DecodeEscapes(bad, out, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(ScannerText, ShowBytesKeepsPrintableAndEscapesTheRest) {
  EXPECT_EQ(ShowBytes("Ab1 -"), "Ab1 -");
  // Without the explicit length, the leading NUL would end the string at once.
  EXPECT_EQ(ShowBytes(std::string("\x00\r\x7f\xe9", 4)), "\\x00\\x0D\\x7F\\xE9");
  EXPECT_EQ(ShowBytes("a\\b"), "a\\\\b");
}

}  // namespace
}  // namespace tolvane::scanner
