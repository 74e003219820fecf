// What the user's shaping makes of a barcode, read off the recorder: the identifier stripped,
// the rules on the barcode's bytes, the template around it, the user's keys pressed, and the
// guard still on the barcode's own characters.
#include "keys/data_shaping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keys/barcode_guard.h"
#include "keys/key_name_table.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/recorder_keyboard.h"

namespace tolvane {
namespace {

// Characters as themselves, named keys as their names, chords as "^XX" (Control and the
// key's code), characters typed by other means that are no text as "<XX>".
std::string Render(const std::vector<sim::KeyRecord>& events) {
  std::string out;
  // The modifiers write nothing themselves; their state is kept so that a later key press can be
  // read as a chord or as a shifted character.
  bool shift = false;
  bool control = false;
  for (const auto& e : events) {
    char hex[16];
    if (e.kind == sim::KeyRecord::Char || e.kind == sim::KeyRecord::Unicode) {
      // Angle brackets mark a control character typed as a character, so <1D> cannot be confused
      // with ^DD, the same GS typed as a chord.
      if (e.code < 0x20) {
        std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(e.code));
        out += hex;
      } else if (e.code < 0x80) {
        out.push_back(static_cast<char>(e.code));
      } else {
        std::snprintf(hex, sizeof hex, "<U+%04X>", static_cast<unsigned>(e.code));
        out += hex;
      }
      continue;
    }
    if (e.code == VK_LSHIFT) {
      shift = e.kind == sim::KeyRecord::Down;
      continue;
    }
    if (e.code == VK_LCONTROL) {
      control = e.kind == sim::KeyRecord::Down;
      continue;
    }
    // Releases of ordinary keys are dropped here, after the modifiers have been handled, so one
    // press gives one piece of output.
    if (e.kind != sim::KeyRecord::Down) continue;
    // This comes before the name and character lookups, or Control with A would read as a plain
    // "a" instead of ^41.
    if (control) {
      std::snprintf(hex, sizeof hex, "^%02X", static_cast<unsigned>(e.code));
      out += hex;
      continue;
    }
    bool named = false;
    for (const auto& entry : KeyNameTable::Entries()) {
      // Codes from 0x30 to 0x6F and the space are kept away from the names, so that digits,
      // letters and spaces come out as characters below. An entry may have no key code, and where
      // several share one, the first in the table gives the name. The names already carry their
      // braces.
      if (entry.vk && *entry.vk == e.code && (e.code < 0x30 || e.code >= 0x70) && e.code != 0x20) {
        out += entry.name;
        named = true;
        break;
      }
    }
    if (named) continue;
    // Searches the US layout backwards: the printable character whose key and Shift state match
    // the press is the one typed. The Shift test is what tells "|" from the backslash on the same
    // key. A press that matches nothing leaves no trace in the result.
    for (int c = 0x20; c < 0x7F; ++c) {
      const std::uint16_t scan = sim::UsLayoutLookup(static_cast<unsigned char>(c));
      if ((scan & 0xFF) == e.code && ((scan & VKS_SHIFT) != 0) == shift) {
        out.push_back(static_cast<char>(c));
        break;
      }
    }
  }
  return out;
}

// The last two members have defaults, so a case that expects nothing left out on a keyboard
// without separator characters can omit them.
struct Case {
  const char* what;
  std::string barcode;
  bool stripAim;
  std::vector<std::string> replace;
  std::string templateText;
  std::string expected;
  std::vector<char32_t> leftOut = {};
  bool separatorsAsCharacters = false;
};

// Takes one barcode all the way from settings to rendered events: BarcodeKeys is built with the
// shaping under test and stepped until it is done, and the recorder's events are turned into text.
// The guard's list goes to leftOut if the caller wants it.
std::string Shape(const Case& c, std::vector<char32_t>* leftOut = nullptr) {
  ScannerSettings settings;
  // The suffix is set for all cases, so the expected texts end in {ENTER}; it follows the
  // template's output and is not part of {DATA}.
  settings.termi1 = "{ENTER}";
  settings.shaping.stripAim = c.stripAim;
  settings.shaping.replace = c.replace;
  settings.shaping.templateText = c.templateText;
  sim::VirtualClock clock;
  sim::RecorderKeyboard keyboard{clock};
  keyboard.SetCanTypeOtherwise(true);
  // The keyboard and BarcodeKeys below get the same flag; if they differed, the guard would judge
  // separators for another kind of output than the one recorded.
  keyboard.SetTypesSeparatorsAsCharacters(c.separatorsAsCharacters);
  // The barcode is passed without a length, so a case cannot hold a zero byte. The fixed time is
  // what makes {DATE} and {TIME} give 2026-12-18 and 09:05:07.
  BarcodeKeys keys(c.barcode.c_str(), settings, keyboard.GetKeyboardLayout(), Utf8Mode::Auto,
                   c.separatorsAsCharacters, LocalTime{2026, 12, 18, 9, 5, 7});
  while (!keys.Done()) keys.Step(keyboard);
  // A modifier still down at the end would alter whatever the user types next.
  EXPECT_FALSE(keyboard.AnyKeyDown());
  if (leftOut) *leftOut = keys.LeftOut();
  return Render(keyboard.Events());
}

TEST(DataShaping, SettingsAndBarcodeToKeys) {
  // What a rule writes is closed to later rules: with "A => B" and "B => C", AB becomes BC,
  // because only the barcode's own B is still open to the second rule. In the same way key names
  // count in rules and templates but are plain characters when they come from the barcode. GS
  // without a rule shows as ^DD, Control with the ] key, since 0x5D less 0x40 is 0x1D.
  const Case cases[] = {
      {"nothing set: the barcode and the suffix", "AB1", false, {}, "", "AB1{ENTER}"},
      {"GS1 into a web form: each GS a Tab",
       "0109501101530003\x1D"
       "10ABC",
       false,
       {"\\x1D => {TAB}"},
       "",
       "0109501101530003{TAB}10ABC{ENTER}"},
      {"GS to a visible bar",
       "01\x1D"
       "10",
       false,
       {"\\x1D => |"},
       "",
       "01|10{ENTER}"},
      {"GS left alone keeps its chord where it has no character",
       "01\x1D"
       "10",
       false,
       {},
       "",
       "01^DD10{ENTER}"},
      {"a fixed prefix stripped", "ID:42", false, {"^ID: =>"}, "", "42{ENTER}"},
      {"a prefix rule does not match inside", "XID:42", false, {"^ID: =>"}, "", "XID:42{ENTER}"},
      {"a fixed suffix stripped", "42-X", false, {"-X$ =>"}, "", "42{ENTER}"},
      {"a whole-barcode rule", "A", false, {"^A$ => B"}, "", "B{ENTER}"},
      {"a whole-barcode rule leaves a longer one", "AA", false, {"^A$ => B"}, "", "AA{ENTER}"},
      {"every occurrence, left to right",
       "a-b-c",
       false,
       {"- => {TAB}"},
       "",
       "a{TAB}b{TAB}c{ENTER}"},
      {"spaces around the arrow are layout, \\x20 is a space",
       "a b",
       false,
       {"  \\x20   =>   _  "},
       "",
       "a_b{ENTER}"},
      {"a rule's text is not matched by a later rule",
       "AB",
       false,
       {"A => B", "B => C"},
       "",
       "BC{ENTER}"},
      {"rules apply in order to what is left of the barcode",
       "1\x1D"
       "2|",
       false,
       {"\\x1D => |", "| => /"},
       "",
       "1|2/{ENTER}"},
      {"a rule for one AIM identifier, stripped",
       "]C1"
       "01\x1D"
       "10",
       true,
       {"]C1 \\x1D => {TAB}"},
       "",
       "01{TAB}10{ENTER}"},
      {"a rule for one AIM identifier skips another",
       "]Q3"
       "01\x1D"
       "10",
       true,
       {"]C1 \\x1D => {TAB}"},
       "",
       "01^DD10{ENTER}"},
      {"an identifier not stripped is part of the data",
       "]E0"
       "123",
       false,
       {},
       "",
       "]E0123{ENTER}"},
      {"an identifier stripped",
       "]E0"
       "123",
       true,
       {},
       "",
       "123{ENTER}"},
      {"a lower-case identifier stripped",
       "]d2"
       "X",
       true,
       {},
       "",
       "X{ENTER}"},
      {"no identifier: a digit after the bracket", "]1AB", true, {}, "", "]1AB{ENTER}"},
      {"too short for an identifier", "]C", true, {}, "", "]C{ENTER}"},
      {"a key before each barcode", "123", false, {}, "{F2}ID-{DATA}", "{F2}ID-123{ENTER}"},
      {"the identifier stays known to the template",
       "]C1"
       "123",
       true,
       {},
       "{AIM}|{DATA}",
       "]C1|123{ENTER}"},
      {"no identifier: {AIM} is empty", "123", true, {}, "<{AIM}>{DATA}", "<>123{ENTER}"},
      {"date and time", "7", false, {}, "{DATE} {TIME} {DATA}", "2026-12-18 09:05:07 7{ENTER}"},
      {"the barcode twice", "7", false, {}, "{DATA}{TAB}{DATA}", "7{TAB}7{ENTER}"},
      {"escapes in the template",
       "7",
       false,
       {},
       "\\x7B{DATA}\\x7D \\\\ C:\\tmp",
       "{7} \\ C:\\tmp{ENTER}"},
      {"a barcode's key name is four characters", "{F2}", false, {}, "{DATA}", "{F2}{ENTER}"},
      {"a barcode's key name through a template and a rule",
       "x{TAB}",
       false,
       {"x => y"},
       "[{DATA}]",
       "[y{TAB}]{ENTER}"},
      {"a rule on bytes of a UTF-8 barcode",
       "caf\xC3\xA9",
       false,
       {"\\xC3\\xA9 => e"},
       "",
       "cafe{ENTER}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char32_t> leftOut;
    EXPECT_EQ(Shape(c, &leftOut), c.expected);
    // No case in this table may lose a character to the guard, so a GS that is left alone must
    // arrive as its chord.
    EXPECT_TRUE(leftOut.empty());
  }
}

// The guard works on what is left of the barcode; the user's own text and keys pass as written.
TEST(DataShaping, TheGuardStillFiltersTheBarcodeAlone) {
  // The rules run before the guard, and the guard looks for an envelope in what they leave.
  // Replacing X inside keeps the envelope whole, so its separators are typed; removing "[)>"
  // destroys it, so RS and EOT are left out. The 0x01 that a rule writes is pressed as ^41,
  // although the same byte in a barcode would be dropped.
  const Case cases[] = {
      {"a shortcut in the barcode around a rule",
       "\x0C"
       "A\x16",
       false,
       {"A => {TAB}"},
       "",
       "{TAB}{ENTER}",
       {0x0C, 0x16}},
      {"a shortcut in the barcode inside a template",
       "\x0C"
       "7",
       false,
       {},
       "{F2}{DATA}",
       "{F2}7{ENTER}",
       {0x0C}},
      {"a control byte a rule writes is the user's",
       "X",
       false,
       {"X => \\x01"},
       "",
       "^41{ENTER}",
       {}},
      {"an envelope's separators survive a rule elsewhere",
       "[)>\x1E"
       "06\x1DX\x1E\x04",
       false,
       {"X => Y"},
       "",
       "[)><1E>06<1D>Y<1E><04>{ENTER}",
       {},
       true},
      {"a rule that breaks the envelope leaves its separators out",
       "[)>\x1E"
       "06\x1E\x04",
       false,
       {"[)> => "},
       "",
       "06{ENTER}",
       {0x04, 0x1E},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char32_t> leftOut;
    EXPECT_EQ(Shape(c, &leftOut), c.expected);
    EXPECT_EQ(leftOut, c.leftOut);
  }
}

TEST(DataShaping, RuleSyntax) {
  // For a value that must be refused, only ok is compared; the other members are placeholders.
  struct RuleCase {
    const char* value;
    bool ok;
    const char* aim;
    bool atStart;
    bool atEnd;
    std::string find;
  };
  // A leading identifier limits the rule only when a space and something to find follow it: "]C1
  // => x" and "]C1\\x1D" both search for the characters ]C1. An escape also takes away a
  // character's special meaning, so \x5E and \x24 are a literal ^ and $, and \x3D keeps "=>" from
  // being read as the arrow. A malformed escape such as \xZZ stays as its four characters.
  const RuleCase cases[] = {
      {"\\x1D => {TAB}", true, "", false, false, "\x1D"},
      {"\\x1d=>|", true, "", false, false, "\x1D"},
      {"]C1 \\x1D => {TAB}", true, "]C1", false, false, "\x1D"},
      {"]C1\\x1D => {TAB}", true, "", false, false, "]C1\x1D"},
      {"]C1 => x", true, "", false, false, "]C1"},
      {"]C1 ^]C1 => x", true, "]C1", true, false, "]C1"},
      {"^ID: =>", true, "", true, false, "ID:"},
      {"^A$ => B", true, "", true, true, "A"},
      {"\\x5EA\\x24 => B", true, "", false, false, "^A$"},
      {"\\x3D> => to", true, "", false, false, "=>"},
      {"a\\\\b => c", true, "", false, false, "a\\b"},
      {"\\xZZ => c", true, "", false, false, "\\xZZ"},
      {"{ => c", true, "", false, false, "{"},
      {"no arrow", false, "", false, false, ""},
      {" => empty find", false, "", false, false, ""},
      {"^ => only an anchor", false, "", false, false, ""},
      {"a => {NOSUCHKEY}", false, "", false, false, ""},
      {"a => {NONE}", false, "", false, false, ""},
      {"a => {TAB", false, "", false, false, ""},
      {"a => {DATA}", false, "", false, false, ""},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.value);
    const auto rule = ParseReplaceRule(c.value);
    // This has to be an ASSERT: if a refused rule were expected to parse, going on would read an
    // empty result.
    ASSERT_EQ(rule.has_value(), c.ok);
    if (!rule) continue;
    EXPECT_EQ(rule->aim, c.aim);
    EXPECT_EQ(rule->atStart, c.atStart);
    EXPECT_EQ(rule->atEnd, c.atEnd);
    EXPECT_EQ(rule->find, c.find);
  }
  // " => b" adds five characters, so the refused value is 256 long and the accepted one below is
  // 255.
  EXPECT_FALSE(ParseReplaceRule(std::string(251, 'a') + " => b").has_value());
  EXPECT_TRUE(ParseReplaceRule(std::string(250, 'a') + " => b").has_value());
}

TEST(DataShaping, TemplateSyntax) {
  for (const char* good :
       {"{DATA}", "{F2}ID-{DATA}", "{AIM}{DATA}{DATE}{TIME}{TAB}", "\\x7B{DATA}\\x7D"}) {
    EXPECT_TRUE(ParseTemplate(good).has_value()) << good;
  }
  // A template needs {DATA}, spelled in capitals, or the barcode would never be typed. An open
  // brace that starts no known name is refused here, while the find side of a rule accepts a lone
  // one; a literal brace in a template is written \x7B.
  for (const char* junk :
       {"", "no data", "{F2}", "{DATA", "{data}", "{DATA}{F99}", "{DATA} {NONE}", "{DATA}{"}) {
    EXPECT_FALSE(ParseTemplate(junk).has_value()) << junk;
  }
  // 6 characters for {DATA} and 250 more make 256, the same length at which a rule is refused.
  EXPECT_FALSE(ParseTemplate("{DATA}" + std::string(250, 'x')).has_value());
}

}  // namespace
}  // namespace tolvane
