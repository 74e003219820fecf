// A name chosen by someone else, shown: every byte that a terminal, a tray tip or a list
// would act on instead of showing comes out as ASCII that reads back to the same bytes.
#include "keys/visible_text.h"

#include <gtest/gtest.h>

#include <string>

#include "keys/utf8_decoder.h"

namespace tolvane {
namespace {

TEST(VisibleText, EveryByteThatActsIsWrittenOut) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain name", "Scan Gun 7", "Scan Gun 7"},
      {"printable non-ASCII stays", "Lecteur caf\xC3\xA9 \xE2\x82\xAC",
       "Lecteur caf\xC3\xA9 \xE2\x82\xAC"},
      {"colour escape (ESC [)", "Gun\x1b[31mRED\x1b[0m", "Gun\\x1b[31mRED\\x1b[0m"},
      {"window title (OSC, ended by BEL)", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
      {"line breaks and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"CSI as a C1 character",
       "a\xC2\x9B"
       "2J",
       "a\\u009b2J"},
      {"NEL and the last C1", "\xC2\x85\xC2\x9F", "\\u0085\\u009f"},
      {"first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
      {"stray 8-bit CSI byte",
       "a\x9B"
       "2J",
       "a\\x9b2J"},
      {"sequence cut by the end", "ab\xE2\x82", "ab\\xe2\\x82"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"a backslash cannot fake an escape", "x\\x1b", "x\\\\x1b"},
      {"right-to-left override and isolate",
       "ab\xE2\x80\xAE"
       "cd\xE2\x81\xA6",
       "ab\\u202ecd\\u2066"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "a\\u2028b"},
      {"neighbours of the bidi controls stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA",
       "\\u2029\xE2\x80\xAF\xE2\x81\xAA"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = VisibleText(c.in);
    EXPECT_EQ(shown, c.out);
    // Always valid UTF-8 with no control character left, whatever came in.
    const auto decoded = DecodeUtf8(shown);
    ASSERT_TRUE(decoded.has_value());
    for (char32_t cp : *decoded) {
      EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << static_cast<unsigned>(cp);
    }
  }
}

}  // namespace
}  // namespace tolvane
