// The guard between a barcode's characters and the keys: which control characters pass,
// which are left out, and the line that says so.
#include "keys/barcode_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// The cast through unsigned char keeps bytes from 0x80 up as U+0080 to U+00FF. Where char is
// signed, a direct conversion would turn 0x80 into 0xFFFFFF80.
std::u32string Wide(std::string_view bytes) {
  std::u32string out;
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// Undoes Wide for characters below 0x100; larger ones would be cut to their low byte, so the tests
// with real Unicode text compare the wide strings directly.
std::string Narrow(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) out.push_back(static_cast<char>(c));
  return out;
}

// The literal is cut after some escapes because a hex escape takes as many hex digits as follow:
// "\x1E06" would be one character, not RS and then "06". Besides the RS and EOT that frame it, the
// envelope holds a GS, an FS and a US, so each separator the guard knows occurs in it.
constexpr const char* kEnvelope =
    "[)>\x1E"
    "06\x1DP1234\x1C"
    "2\x1F"
    "x\x1E\x04";

TEST(BarcodeGuard, WhatPassesAndWhatIsLeftOut) {
  // leftOut is expected in ascending order with each value once, not in order of appearance: 0x7F
  // followed by 0x1B is listed as 0x1B, 0x7F, and a second 0x03 adds nothing.
  struct Case {
    const char* what;
    std::string text;
    bool separatorsAsCharacters;
    bool keptTerminator;
    std::uint8_t terminator;
    std::string kept;
    std::vector<char32_t> leftOut;
  };
  // The terminator cases turn on where the envelope ends. A kept CR after the EOT does not spoil
  // it, but a kept RS there lies outside and is left out. With terminator 4 the EOT does two jobs:
  // if it was kept, it closes the envelope as usual; if it was cut, the last RS is accepted as the
  // end. With terminator 13 the same text without an EOT is no envelope, so its RS characters go.
  const Case cases[] = {
      {"BadBarcode: Ctrl+L and Ctrl+V around an address",
       "\x0Chttps://e.x/?d=\x16",
       true,
       false,
       13,
       "https://e.x/?d=",
       {0x0C, 0x16}},
      {"Ctrl+C and Ctrl+U before a shell command, each said once",
       "\x03\x15ls\x03",
       true,
       false,
       13,
       "ls",
       {0x03, 0x15}},
      {"STX/ETX framing",
       "\x02"
       "ABC\x03",
       true,
       false,
       13,
       "ABC",
       {0x02, 0x03}},
      {"Tab, CR, a kept LF and GS are data",
       "a\tb\rc\nd\x1D"
       "e",
       false,
       false,
       13,
       "a\tb\rc\nd\x1D"
       "e",
       {}},
      {"DEL and Escape",
       "a\x7F\x1B"
       "b",
       true,
       false,
       13,
       "ab",
       {0x1B, 0x7F}},
      {"a GS1 barcode after its AIM identifier",
       "]C1"
       "0101234\x1D"
       "10AB",
       false,
       false,
       13,
       "]C1"
       "0101234\x1D"
       "10AB",
       {}},
      {"the 15434 envelope where separators are characters",
       kEnvelope,
       true,
       false,
       13,
       kEnvelope,
       {}},
      {"the envelope after an AIM identifier",
       std::string("]Q3") + kEnvelope,
       true,
       false,
       13,
       std::string("]Q3") + kEnvelope,
       {}},
      {"the envelope with a kept CR terminator",
       std::string(kEnvelope) + "\r",
       true,
       true,
       13,
       std::string(kEnvelope) + "\r",
       {}},
      {"where only GS has a key, the envelope's other separators are left out",
       kEnvelope,
       false,
       false,
       13,
       "[)>06\x1DP12342x",
       {kEot, kFs, kRs, kUs}},
      {"RS, FS, US and EOT outside an envelope",
       "a\x1E"
       "b\x1C"
       "c\x1F"
       "d\x04",
       true,
       false,
       13,
       "abcd",
       {kEot, kFs, kRs, kUs}},
      {"no closing EOT: no envelope",
       "[)>\x1E"
       "06\x1Dx\x1E",
       true,
       false,
       13,
       "[)>06\x1Dx",
       {kRs}},
      {"not an AIM identifier before it: no envelope",
       std::string("]1A") + kEnvelope,
       true,
       false,
       13,
       "]1A[)>06\x1DP12342x",
       {kEot, kFs, kRs, kUs}},
      {"other control bytes inside an envelope are still left out",
       "[)>\x1E"
       "06\x07\x1E\x04",
       true,
       false,
       13,
       "[)>\x1E"
       "06\x1E\x04",
       {0x07}},
      {"a kept terminator 3 is guarded like data: no Ctrl+C",
       "123\x03",
       true,
       true,
       3,
       "123",
       {0x03}},
      {"a kept RS terminator after an envelope is outside it",
       std::string(kEnvelope) + "\x1E",
       true,
       true,
       0x1E,
       kEnvelope,
       {kRs}},
      {"a kept LF terminator stays Control+Return", "123\n", true, true, 10, "123\n", {}},
      {"an EOT terminator, kept, closes the envelope",
       "[)>\x1E"
       "06\x1Dx\x1E\x04",
       true,
       true,
       4,
       "[)>\x1E"
       "06\x1Dx\x1E\x04",
       {}},
      {"an EOT terminator, cut: the envelope ends at its last RS",
       "[)>\x1E"
       "06\x1Dx\x1E",
       true,
       false,
       4,
       "[)>\x1E"
       "06\x1Dx\x1E",
       {}},
      {"code-page bytes 0x80-0x9F are characters, not controls",
       "\x80\x85\x9F\xA0",
       true,
       false,
       13,
       "\x80\x85\x9F\xA0",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardOptions options;
    // unicode and controlKeys stay at their defaults, so these texts are treated as code-page
    // bytes and the filter is on.
    options.separatorsAsCharacters = c.separatorsAsCharacters;
    options.keptTerminator = c.keptTerminator;
    options.terminator = c.terminator;
    const GuardedText guarded = GuardBarcode(Wide(c.text), options);
    EXPECT_EQ(Narrow(guarded.kept), c.kept);
    EXPECT_EQ(guarded.leftOut, c.leftOut);
  }
}

// Every control byte, alone between two letters and inside an envelope, on both kinds of output.
TEST(BarcodeGuard, EachControlByteInsideAndOutsideAnEnvelope) {
  // GS is among the bytes that pass everywhere, which is why it is missing from kSeparators, whose
  // members need both an envelope and an output that types them as characters.
  const std::u32string kPass = {0x09, 0x0A, 0x0D, kGs};
  const std::u32string kSeparators = {kEot, kFs, kRs, kUs};
  // Runs from 0x01 to 0x1F, jumps to 0x7F, and ends when the next step gives 0x80. Printable
  // characters are skipped and zero is not tried.
  for (char32_t b = 0x01; b <= 0x7F; b = b == 0x1F ? 0x7F : b + 1) {
    for (const bool separatorsAsCharacters : {false, true}) {
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<unsigned>(b)
                                      << (separatorsAsCharacters ? " as characters" : ""));
      GuardOptions options;
      options.separatorsAsCharacters = separatorsAsCharacters;
      const bool always = kPass.find(b) != std::u32string::npos;
      const bool separator = kSeparators.find(b) != std::u32string::npos;

      // With no envelope around it a separator is dropped on both kinds of output, so the
      // expectation depends on always alone.
      const std::u32string outside = {U'A', b, U'B'};
      const GuardedText o = GuardBarcode(outside, options);
      EXPECT_EQ(o.kept, always ? outside : U"AB");
      EXPECT_EQ(o.leftOut, always ? std::vector<char32_t>{} : std::vector<char32_t>{b});

      // The text after the RS is cut off into its own literal so that its digits do not join the
      // escape.
      std::u32string inside =
          U"[)>\x1E"
          U"06";
      inside += b;
      inside += U"X\x1E\x04";
      // On output without separator characters the envelope's own RS and EOT are left out too: for
      // 0x07, leftOut also holds 0x04 and 0x1E. The checks therefore look for b alone instead of
      // comparing whole lists.
      const GuardedText i = GuardBarcode(inside, options);
      const bool passes = always || (separator && separatorsAsCharacters);
      EXPECT_EQ(i.kept.find(b) != std::u32string::npos, passes);
      EXPECT_EQ(std::find(i.leftOut.begin(), i.leftOut.end(), b) != i.leftOut.end(), !passes);
    }
  }
}

// In Unicode text U+0080 to U+009F are control characters, whereas the same values as code-page
// bytes pass in the table above. U+00A0, the first value after that range, must stay.
TEST(BarcodeGuard, C1ControlsOfUtf8BarcodesAreLeftOut) {
  GuardOptions options;
  options.unicode = true;
  const GuardedText g = GuardBarcode(U"a\u0085b\u009Bc\u0080\u00A0\u00FC\x7F", options);
  EXPECT_EQ(g.kept, U"abc\u00A0\u00FC");
  EXPECT_EQ(g.leftOut, (std::vector<char32_t>{0x7F, 0x80, 0x85, 0x9B}));
}

// The RS and EOT here have no envelope and would otherwise be dropped, so this shows that All
// bypasses the envelope rule as well as the filter.
TEST(BarcodeGuard, ControlKeysAllTypesEverything) {
  GuardOptions options;
  options.controlKeys = ControlKeys::All;
  options.unicode = true;
  const std::u32string text = U"\x01\x0C\x1B\x1E\x04\x7F\u0085";
  const GuardedText g = GuardBarcode(text, options);
  EXPECT_EQ(g.kept, text);
  EXPECT_TRUE(g.leftOut.empty());
}

TEST(BarcodeGuard, TheLineNamesEachByteAndWhatItWouldPress) {
  // The letter is the byte plus 0x40: 0x0C gives 0x4C, L, and 0x16 gives V.
  EXPECT_EQ(LeftOutLine({0x0C, 0x16}),
            "control bytes were left out of a barcode: 0x0C (Ctrl+L), 0x16 (Ctrl+V): they would "
            "press shortcuts; [CONTROLKEYS] 1 types them as before");
  // The same sum gives 0x5C, a backslash, for 0x1C, but 0x5E and 0x5F for 0x1E and 0x1F; those are
  // ^ and _, which need Shift on a US keyboard, hence Ctrl+Shift+6 and Ctrl+Shift+-. Backspace and
  // Escape are named as keys, and 0x85 is written as U+0085 because no key is given for it.
  EXPECT_EQ(LeftOutLine({0x04, 0x08, 0x1B, 0x1C, 0x1E, 0x1F, 0x7F, 0x85}),
            "control bytes were left out of a barcode: 0x04 (Ctrl+D), 0x08 (Backspace), 0x1B "
            "(Escape), 0x1C (Ctrl+\\), 0x1E (Ctrl+Shift+6), 0x1F (Ctrl+Shift+-), 0x7F "
            "(Ctrl+Backspace), U+0085 (a control character): they would press shortcuts; "
            "[CONTROLKEYS] 1 types them as before");
}

// The notice compares with the last set that was not empty. A barcode with nothing left out
// returns no line and does not reset that memory, so the same set stays quiet after it. {0x02}
// then replaces the remembered pair, which is why the pair is said again at the end.
TEST(BarcodeGuard, SaidForTheFirstBarcodeAndAgainOnlyForAnotherSet) {
  LeftOutNotice notice;
  const std::vector<char32_t> stx = {0x02, 0x03};
  EXPECT_EQ(notice.Line({}), std::nullopt);
  EXPECT_EQ(notice.Line(stx), LeftOutLine(stx));
  EXPECT_EQ(notice.Line(stx), std::nullopt);
  EXPECT_EQ(notice.Line({}), std::nullopt);
  EXPECT_EQ(notice.Line(stx), std::nullopt);
  EXPECT_EQ(notice.Line({0x02}), LeftOutLine({0x02}));
  EXPECT_EQ(notice.Line(stx), LeftOutLine(stx));
}

}  // namespace
}  // namespace tolvane
