// The ordered sequence of pauses, feedback byte and key events that one barcode produces on
// the typing path, read off the recorder and the scripted serial line in virtual time.
#include "keys/keystroke_emitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "serial/blue_serial_com.h"
#include "support/type_one.h"

namespace tolvane {
namespace {

struct Planted {
  unsigned char ch;
  std::uint16_t answer;
};

struct Case {
  const char* what;
  std::string text;
  std::uint8_t feedback;
  const char* termi1;
  std::int32_t times1;
  const char* termi2;
  std::int32_t times2;
  std::vector<Planted> lookups;  // answers planted over the recorder's US layout
  bool canTypeOtherwise;
  // "@ms" marks the virtual time (from the call) of the events that follow; "F" is the
  // feedback byte on the line, "+XX"/"-XX" a key press/release, "cXX" a character typed by
  // other means; "end" is where the call returned.
  const char* expected;
};

class EmitterTest : public ::testing::Test {
 protected:
  EmitterTest() {
    line.Appear("COM5");
    EXPECT_EQ(com.Open("COM5", 9600, 100), 1);
  }

  // Runs one call and renders what it did, relative to the moment it started.
  std::string Run(const Case& c) {
    ScannerSettings s;
    s.feedback = c.feedback;
    s.termi1 = c.termi1;
    s.times1 = c.times1;
    s.termi2 = c.termi2;
    s.times2 = c.times2;
    s.controlKeys = controlKeys;
    s.cutterm = cutterm;
    s.barterm = barterm;
    for (const auto& p : c.lookups) keyboard.SetLookup(p.ch, p.answer);
    keyboard.SetCanTypeOtherwise(c.canTypeOtherwise);
    const std::uint64_t start = clock.NowUs();
    const std::size_t writesBefore = line.Writes().size();
    testing::TypeOneVirtual(timers, c.text.c_str(), s, keyboard, &com);

    struct Item {
      std::uint64_t us;
      std::string text;
    };
    std::vector<Item> items;
    for (std::size_t i = writesBefore; i < line.Writes().size(); ++i) {
      const auto& w = line.Writes()[i];
      items.push_back({w.timeUs, w.byte == FEEDBACK_BYTE ? "F" : "W" + std::to_string(w.byte)});
    }
    for (const auto& e : keyboard.Events()) {
      char buf[8];
      const char sign = e.kind == sim::KeyRecord::Down ? '+'
                        : e.kind == sim::KeyRecord::Up ? '-'
                                                       : 'c';
      std::snprintf(buf, sizeof buf, "%c%02X", sign, e.code);
      items.push_back({e.timeUs, buf});
    }
    items.push_back({clock.NowUs(), "end"});
    // Writes and key events never share a moment (a written byte is followed by a pause),
    // so a stable merge by time keeps each source's own order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.us < b.us; });
    std::string out;
    std::uint64_t shown = UINT64_MAX;
    for (const auto& item : items) {
      if (item.us != shown) {
        out += (out.empty() ? "@" : " @") + std::to_string((item.us - start) / 1000);
        shown = item.us;
      }
      out += " " + item.text;
    }
    return out;
  }

  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  CBlueSerialCom com{line, &line};
  sim::RecorderKeyboard keyboard{clock};
  sim::SimTimers timers{clock};
  ControlKeys controlKeys = ControlKeys::Guard;
  std::uint8_t cutterm = 1;
  std::uint8_t barterm = 13;
};

TEST_F(EmitterTest, SequenceOfPausesFeedbackAndKeys) {
  const Case cases[] = {
      {"worked example: Shift for A, Enter twice, feedback on",
       "Ab",
       1,
       "{ENTER}",
       2,
       "{NONE}",
       1,
       {},
       false,
       "@200 F @220 +A0 +41 -41 -A0 +42 -42 +0D -0D +0D -0D @520 end"},
      {"feedback off: typing right after the first pause",
       "Ab",
       0,
       "{ENTER}",
       2,
       "{NONE}",
       1,
       {},
       false,
       "@200 +A0 +41 -41 -A0 +42 -42 +0D -0D +0D -0D @500 end"},
      {"empty text still gets feedback, suffix and both pauses",
       "",
       1,
       "{ENTER}",
       1,
       "{NONE}",
       1,
       {},
       false,
       "@200 F @220 +0D -0D @520 end"},
      {"empty text, no feedback, no suffix: only the pauses",
       "",
       0,
       "{NONE}",
       1,
       "{NONE}",
       1,
       {},
       false,
       "@500 end"},
      {"first suffix three times, then the second",
       "a",
       0,
       "{TAB}",
       3,
       "{ESC}",
       1,
       {},
       false,
       "@200 +41 -41 +09 -09 +09 -09 +09 -09 +1B -1B @500 end"},
      {"{NONE} first, Enter second",
       "1",
       0,
       "{NONE}",
       5,
       "{ENTER}",
       1,
       {},
       false,
       "@200 +31 -31 +0D -0D @500 end"},
      {"{NONE} second sends nothing whatever its count",
       "1",
       0,
       "{TAB}",
       1,
       "{NONE}",
       20,
       {},
       false,
       "@200 +31 -31 +09 -09 @500 end"},
      {"count 0 skips the first slot only",
       "1",
       0,
       "{ENTER}",
       0,
       "{TAB}",
       2,
       {},
       false,
       "@200 +31 -31 +09 -09 +09 -09 @500 end"},
      {"negative count skips the first slot only",
       "1",
       0,
       "{ENTER}",
       -1,
       "{TAB}",
       1,
       {},
       false,
       "@200 +31 -31 +09 -09 @500 end"},
      {"most negative count skips the second slot only",
       "1",
       0,
       "{TAB}",
       1,
       "{ENTER}",
       INT32_MIN,
       {},
       false,
       "@200 +31 -31 +09 -09 @500 end"},
      {"names that only look like keys send nothing",
       "1",
       0,
       "{enter}",
       3,
       "ENTER",
       2,
       {},
       false,
       "@200 +31 -31 @500 end"},
      {"{CAPSLOCK} presses Caps Lock",
       "",
       0,
       "{CAPSLOCK}",
       2,
       "{NONE}",
       1,
       {},
       false,
       "@200 +14 -14 +14 -14 @500 end"},
      {"Control+Alt character: both held, released in press order",
       "q",
       0,
       "{NONE}",
       1,
       "{NONE}",
       1,
       {{'q', 0x0651}},
       false,
       "@200 +A2 +A5 +51 -51 -A2 -A5 @500 end"},
      {"Shift+Control+Alt character",
       "Q",
       0,
       "{NONE}",
       1,
       "{NONE}",
       1,
       {{'Q', 0x0751}},
       false,
       "@200 +A0 +A2 +A5 +51 -51 -A0 -A2 -A5 @500 end"},
      {"shift-state bits beyond the three are ignored",
       "a",
       0,
       "{NONE}",
       1,
       "{NONE}",
       1,
       {{'a', 0x0841}},
       false,
       "@200 +41 -41 @500 end"},
      {"character with no key is skipped when no other means exist",
       "axb",
       0,
       "{ENTER}",
       1,
       "{NONE}",
       1,
       {{'x', 0xFFFF}},
       false,
       "@200 +41 -41 +42 -42 +0D -0D @500 end"},
      {"character with no key typed by other means in its place",
       "a\xE9"
       "b",
       0,
       "{ENTER}",
       1,
       "{NONE}",
       1,
       {},
       true,
       "@200 +41 -41 cE9 +42 -42 +0D -0D @500 end"},
      {"uncut terminator typed as the layout says",
       "1\r",
       0,
       "{ENTER}",
       1,
       "{NONE}",
       1,
       {},
       false,
       "@200 +31 -31 +0D -0D +0D -0D @500 end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyboard.Clear();
    EXPECT_EQ(Run(c), c.expected);
  }
}

// What the guard lets through reaches each kind of output its own way: the separators as
// characters where the output can type them (X11, wayland-vk, Windows, trace), GS as its chord
// where it cannot (uinput, libei); [CONTROLKEYS] 1 types every control byte as before.
TEST_F(EmitterTest, ControlBytesOnEachKindOfOutput) {
  struct GuardCase {
    const char* what;
    std::string text;
    bool separatorsAsCharacters;
    ControlKeys keys;
    std::uint8_t cutterm;
    std::uint8_t barterm;
    const char* expected;
  };
  const std::string envelope = "[)>\x1E\x1D\x04";  // too short to be one: no closing RS EOT
  const GuardCase cases[] = {
      {"left out, the rest typed with its feedback byte and suffix",
       "\x0C"
       "a\x16",
       true, ControlKeys::Guard, 1, 13, "@200 F @220 +41 -41 +0D -0D @520 end"},
      {"[CONTROLKEYS] 1: Ctrl+L as before",
       "\x0C"
       "a",
       true, ControlKeys::All, 1, 13, "@200 F @220 +A2 +4C -4C -A2 +41 -41 +0D -0D @520 end"},
      {"GS as a character",
       "1\x1D"
       "2",
       true, ControlKeys::Guard, 1, 13, "@200 F @220 +31 -31 c1D +32 -32 +0D -0D @520 end"},
      {"GS as its chord where no character can be typed",
       "1\x1D"
       "2",
       false, ControlKeys::Guard, 1, 13,
       "@200 F @220 +31 -31 +A2 +DD -DD -A2 +32 -32 +0D -0D @520 end"},
      {"an envelope's separators as characters",
       "[)>\x1E"
       "1\x1C\x1F\x1E\x04",
       true, ControlKeys::Guard, 1, 13,
       "@200 F @220 +DB -DB +A0 +30 -30 -A0 +A0 +BE -BE -A0 c1E +31 -31 c1C c1F c1E c04 "
       "+0D -0D @520 end"},
      {"an envelope's RS, FS, US, EOT left out where they have no character",
       "[)>\x1E"
       "1\x1C\x1F\x1E\x04",
       false, ControlKeys::Guard, 1, 13,
       "@200 F @220 +DB -DB +A0 +30 -30 -A0 +A0 +BE -BE -A0 +31 -31 +0D -0D @520 end"},
      {"[CONTROLKEYS] 1: separators as before, even where characters could be typed", "1\x1D\x04",
       true, ControlKeys::All, 1, 13,
       "@200 F @220 +31 -31 +A2 +DD -DD -A2 +A2 +44 -44 -A2 +0D -0D @520 end"},
      {"a kept LF terminator: Control+Return", "1\n", true, ControlKeys::Guard, 0, 10,
       "@200 F @220 +31 -31 +A2 +0D -0D -A2 +0D -0D @520 end"},
      {"a kept CR terminator: Enter", "1\r", true, ControlKeys::Guard, 0, 13,
       "@200 F @220 +31 -31 +0D -0D +0D -0D @520 end"},
      {"a kept terminator 3: no Ctrl+C", "1\x03", true, ControlKeys::Guard, 0, 3,
       "@200 F @220 +31 -31 +0D -0D @520 end"},
      {"a UTF-8 barcode's C1 control left out",
       "\xC3\xBC\xC2\x9B"
       "a",
       true, ControlKeys::Guard, 1, 13, "@200 F @220 cFC +41 -41 +0D -0D @520 end"},
      {"not an envelope: its separators left out, GS typed", envelope, true, ControlKeys::Guard, 1,
       13, "@200 F @220 +DB -DB +A0 +30 -30 -A0 +A0 +BE -BE -A0 c1D +0D -0D @520 end"},
  };
  keyboard.SetCanTypeOtherwise(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyboard.Clear();
    keyboard.SetTypesSeparatorsAsCharacters(c.separatorsAsCharacters);
    controlKeys = c.keys;
    cutterm = c.cutterm;
    barterm = c.barterm;
    EXPECT_EQ(Run({"", c.text, 1, "{ENTER}", 1, "{NONE}", 1, {}, true, ""}), c.expected);
  }
}

TEST_F(EmitterTest, FailedFeedbackWriteIsIgnored) {
  line.FailNext(sim::SerialOp::WriteFile);
  const Case c{"", "a", 1, "{ENTER}", 1, "{NONE}", 1, {}, false, ""};
  // No byte reached the line and no write pause was made; the rest is typed all the same.
  EXPECT_EQ(Run(c), "@200 +41 -41 +0D -0D @500 end");
}

TEST_F(EmitterTest, EachBarcodeTypesInOneRun) {
  const Case c{"", "ab", 0, "{ENTER}", 1, "{NONE}", 1, {}, false, ""};
  Run(c);
  Run(c);
  // One bracket per barcode: back-ends batch, remap and restore per run.
  EXPECT_EQ(keyboard.TypingRuns(), 2);
}

TEST_F(EmitterTest, ReadsUpToTheNulOnly) {
  const char text[] = {'a', 'b', '\0', 'c', 'd', '\0'};
  ScannerSettings s;
  s.feedback = 0;
  s.termi1 = "{NONE}";
  testing::TypeOneVirtual(timers, text, s, keyboard, &com);
  EXPECT_EQ(keyboard.TypedText(), "ab");
}

TEST_F(EmitterTest, LongBarcodeTypedWholeWithoutPausesBetweenKeys) {
  std::string text;
  for (int i = 0; i < 255; ++i) text.push_back(static_cast<char>('!' + i % 94));
  ScannerSettings s;
  s.feedback = 0;
  s.termi1 = "{NONE}";
  testing::TypeOneVirtual(timers, text.c_str(), s, keyboard, &com);
  EXPECT_EQ(keyboard.TypedText(), text);
  // Sliced, so that the loop turns in between, but with no pause between the slices.
  for (const auto& e : keyboard.Events()) EXPECT_EQ(e.timeUs, keyboard.Events()[0].timeUs);
  EXPECT_EQ(clock.NowUs() - keyboard.Events()[0].timeUs, 300'000u);
}

// An output whose keys the system stopped taking cuts the barcode there: the call answers with
// the output's reason, so that the barcode counts as not typed, and the output releases what it
// holds before the barcode ends. The feedback byte went out before the first key.
TEST(EmitterCut, ABarcodeTheOutputCutCountsAsNotTypedWithNothingHeld) {
  struct CuttingKeyboard : sim::RecorderKeyboard {
    using RecorderKeyboard::RecorderKeyboard;
    void KeyEvent(std::uint8_t vk, bool keyUp) override {
      if (cut) return;
      RecorderKeyboard::KeyEvent(vk, keyUp);
      cut = Events().size() == cutAfter;
    }
    TypingGate KeysDelivered() override {
      return cut ? TypingGate::Closed("the system refused the keys") : TypingGate::Open();
    }
    void ReleasePressed() override { calls.push_back("release"); }
    void EndTyping() override { calls.push_back("end"); }
    std::size_t cutAfter = 0;
    bool cut = false;
    std::vector<std::string> calls;
  };
  struct Row {
    const char* what;
    std::size_t cutAfter;  // 0: never
    bool open;
    std::vector<std::string> calls;
  };
  // The release is asked after every barcode (nothing is held after a whole one; an output
  // whose release failed gets another try), always before the end.
  const Row rows[] = {{"whole", 0, true, {"release", "end"}},
                      {"cut while Shift is down", 3, false, {"release", "end"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    sim::VirtualClock clock;
    sim::SimSerial line(clock);
    line.Appear("COM5");
    CBlueSerialCom com(line);
    ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
    CuttingKeyboard keyboard(clock);
    keyboard.cutAfter = row.cutAfter;
    ScannerSettings s;
    s.feedback = 1;
    sim::SimTimers timers(clock);
    const TypingGate gate = testing::TypeOneVirtual(timers, "aBc", s, keyboard, &com);
    EXPECT_EQ(gate.open, row.open);
    EXPECT_EQ(gate.reason, row.open ? "" : "the system refused the keys");
    EXPECT_EQ(keyboard.calls, row.calls);
    EXPECT_EQ(std::count_if(line.Writes().begin(), line.Writes().end(),
                            [](const auto& w) { return w.byte == FEEDBACK_BYTE; }),
              1);
  }
}

}  // namespace
}  // namespace tolvane
