// The trace back-end's lines, and one barcode typed through it end to end.
#include "platform/trace/trace_keyboard.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/barcode_typist.h"

namespace tolvane {
namespace {

TEST(TraceKeyboard, LinesForEachKindOfEvent) {
  std::ostringstream out;
  std::string error;
  auto kb = MakeTraceKeyboard(out, "us", &error);
  ASSERT_NE(kb, nullptr) << error;
  kb->KeyEvent(0x0D, false);
  kb->KeyEvent(0xA5, true);
  kb->KeyEvent(0x09, false);
  EXPECT_TRUE(kb->TypeCharByOtherMeans(0x80));
  EXPECT_TRUE(kb->TypeCharByOtherMeans(0xE9));
  EXPECT_FALSE(kb->TypeCharByOtherMeans(0x81));  // undefined byte: nothing to type
  EXPECT_EQ(out.str(), "key 0D down\nkey A5 up\nkey 09 down\nchar U+20AC\nchar U+00E9\n");
}

TEST(TraceKeyboard, LayoutChoice) {
  struct Case {
    const char* choice;
    bool ok;
    unsigned char probe;
    std::uint16_t answer;
  };
  const Case cases[] = {
      {"de", true, 'y', 0x005A},  {"fr", true, 'a', 0x0051}, {"us:intl", true, 0xE9, 0x0445},
      {"de:", true, 'y', 0x005A}, {"xx-none", false, 0, 0},  {"de:no-such-variant", false, 0, 0},
      {":intl", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    std::ostringstream out;
    std::string error;
    auto kb = MakeTraceKeyboard(out, c.choice, &error);
    ASSERT_EQ(kb != nullptr, c.ok) << error;
    if (kb) {
      EXPECT_EQ(kb->VkKeyScanEx(c.probe, kb->GetKeyboardLayout()), c.answer);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // The system's configuration (or us) always gives a layout.
  std::ostringstream out;
  std::string error;
  EXPECT_NE(MakeTraceKeyboard(out, "", &error), nullptr) << error;
}

TEST(TraceKeyboard, BarcodeTypedOnGermanLayout) {
  std::ostringstream out;
  std::string error;
  auto kb = MakeTraceKeyboard(out, "de", &error);
  ASSERT_NE(kb, nullptr) << error;
  OutputTypist typist;
  typist.Type(*kb, "z@\xE9");
  EXPECT_EQ(out.str(),
            "key 59 down\nkey 59 up\n"                          // z on the US y key
            "key A5 down\nkey 51 down\nkey 51 up\nkey A5 up\n"  // @ on AltGr+q
            "char U+00E9\n"                                     // no key makes é
            "key 0D down\nkey 0D up\n");
}

TEST(TraceKeyboard, Utf8BarcodeTypedOnGermanLayout) {
  std::ostringstream out;
  std::string error;
  auto kb = MakeTraceKeyboard(out, "de", &error);
  ASSERT_NE(kb, nullptr) << error;
  OutputTypist typist;
  typist.settings.termi1 = "{NONE}";
  typist.Type(*kb, "\xC3\xBC\xE6\x9D\xB1\xF0\x9F\x98\x80");
  EXPECT_EQ(out.str(),
            "key DB down\nkey DB up\n"  // ü on its own key
            "char U+6771\n"             // no key makes it
            "char U+1F600\n");          // past U+FFFF: all its digits
}

// The trace shows the separators as the characters typed; the other control bytes not at all.
TEST(TraceKeyboard, SeparatorsAreCharactersOtherControlBytesAreLeftOut) {
  std::ostringstream out;
  std::string error;
  auto kb = MakeTraceKeyboard(out, "us", &error);
  ASSERT_NE(kb, nullptr) << error;
  EXPECT_TRUE(kb->TypesSeparatorsAsCharacters());
  OutputTypist typist;
  typist.settings.termi1 = "{NONE}";
  typist.Type(*kb,
              "\x02"
              "1\x1D"
              "2\x03");
  typist.Type(*kb, "[)>\x1E\x1F\x1E\x04");
  EXPECT_EQ(out.str(),
            "key 31 down\nkey 31 up\nchar U+001D\nkey 32 down\nkey 32 up\n"
            "key DB down\nkey DB up\n"
            "key A0 down\nkey 30 down\nkey 30 up\nkey A0 up\n"
            "key A0 down\nkey BE down\nkey BE up\nkey A0 up\n"
            "char U+001E\nchar U+001F\nchar U+001E\nchar U+0004\n");
}

}  // namespace
}  // namespace tolvane
