// Pauses while typing, through the engine's own wiring in virtual time: where each pause
// falls, that the loop goes on between the keys of a paced barcode, and that whatever cuts
// such a barcode leaves no key down.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/engine_rig.h"

namespace tolvane {
namespace {

using sim::KeyRecord;

struct Rig : EngineRig {
  explicit Rig(Pacing pacing = {}) {
    engine.Settings().pacing = pacing;
    Connect();
  }
  void Send(const std::string& barcode, std::uint64_t atUs) {
    line.Arrive("COM5", atUs, barcode + "\r", 1000);
  }
  void RunFor(std::uint64_t us) { timers.RunUntil(clock.NowUs() + us, engine); }
  int Writes(char byte, std::uint64_t fromUs, std::uint64_t toUs) const {
    int n = 0;
    for (const auto& w : line.Writes())
      n += w.byte == byte && w.timeUs >= fromUs && w.timeUs <= toUs;
    return n;
  }
};

// The text a run of recorded events types, under the recorder's US layout.
std::string TextOf(std::vector<KeyRecord>::const_iterator from,
                   std::vector<KeyRecord>::const_iterator to) {
  sim::VirtualClock clock;
  sim::RecorderKeyboard replay(clock);
  replay.SetCanTypeOtherwise(true);
  for (auto it = from; it != to; ++it) {
    switch (it->kind) {
      case KeyRecord::Down:
      case KeyRecord::Up:
        replay.KeyEvent(static_cast<std::uint8_t>(it->code), it->kind == KeyRecord::Up);
        break;
      case KeyRecord::Char:
        replay.TypeCharByOtherMeans(static_cast<unsigned char>(it->code));
        break;
      case KeyRecord::Unicode:
        replay.TypeUnicodeByOtherMeans(it->code);
        break;
    }
  }
  return replay.TypedText();
}

// The events grouped by the instant they were made: "ms:text", ms from the first event.
std::vector<std::string> Steps(const std::vector<KeyRecord>& events,
                               std::vector<std::uint64_t>* times = nullptr) {
  std::vector<std::string> steps;
  for (auto it = events.begin(); it != events.end();) {
    auto end = it;
    while (end != events.end() && end->timeUs == it->timeUs) ++end;
    steps.push_back(std::to_string((it->timeUs - events.front().timeUs) / 1000) + ":" +
                    TextOf(it, end));
    if (times) times->push_back(it->timeUs);
    it = end;
  }
  return steps;
}

struct PauseCase {
  const char* name;
  Pacing pacing;
  std::string barcode;
  std::string termi1, termi2;
  int times1, times2;
  bool otherMeans;  // characters no key makes are typed by other means, else skipped
  std::vector<std::string> steps;
};

TEST(Pacing, EachPauseFallsWhereItBelongs) {
  const std::vector<PauseCase> cases = {
      {"no pause: one instant, as ever",
       {0, 0},
       "aB",
       "{ENTER}",
       "{NONE}",
       1,
       1,
       false,
       {"0:aB\r"}},
      {"1 ms after each character and suffix key",
       {1, 0},
       "aB",
       "{ENTER}",
       "{NONE}",
       1,
       1,
       false,
       {"0:a", "1:B", "2:\r"}},
      {"the suffix pause once, after the last key pause; repeats paced",
       {1, 1},
       "aB",
       "{TAB}",
       "{ENTER}",
       2,
       1,
       false,
       {"0:a", "1:B", "3:\t", "4:\t", "5:\r"}},
      {"the suffix pause alone",
       {0, 5000},
       "aB",
       "{ENTER}",
       "{NONE}",
       1,
       1,
       false,
       {"0:aB", "5000:\r"}},
      {"the largest pauses; a UTF-8 character typed by other means takes its pause",
       {kMaxKeyDelayMs, kMaxSuffixDelayMs},
       "a\xC3\xBC"
       "b",
       "{ENTER}",
       "{NONE}",
       1,
       1,
       true,
       {"0:a", "1000:\xC3\xBC", "2000:b", "8000:\r"}},
      {"a character no means can type is skipped and takes no pause",
       {kMaxKeyDelayMs, kMaxSuffixDelayMs},
       "a\xC3\xBC"
       "b",
       "{ENTER}",
       "{NONE}",
       1,
       1,
       false,
       {"0:a", "1000:b", "7000:\r"}},
      {"no suffix key: no suffix pause",
       {1, 5000},
       "aB",
       "{NONE}",
       "{NONE}",
       1,
       1,
       false,
       {"0:a", "1:B"}},
      {"nothing typed but the suffix: its pause still comes first",
       {1, 30},
       "\xC3\xBC",
       "{ENTER}",
       "{NONE}",
       1,
       1,
       false,
       {"0:\r"}},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.pacing);
    ScannerSettings& s = rig.engine.Settings();
    s.termi1 = c.termi1;
    s.termi2 = c.termi2;
    s.times1 = c.times1;
    s.times2 = c.times2;
    rig.keyboard.SetCanTypeOtherwise(c.otherMeans);
    rig.Send(c.barcode, rig.clock.NowUs());
    rig.RunFor(10'000'000);
    std::vector<std::uint64_t> times;
    EXPECT_EQ(Steps(rig.keyboard.Events(), &times), c.steps);
    EXPECT_FALSE(rig.engine.Typing());
    // Every key left the output before the pause after it began.
    const auto& delivered = rig.keyboard.Deliveries();
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
      EXPECT_NE(std::find(delivered.begin(), delivered.end(), times[i]), delivered.end())
          << "step " << i;
    }
    if (c.pacing.None()) {
      EXPECT_TRUE(delivered.empty());
    }
  }
}

TEST(Pacing, WhenTheOnlyKeyIsSkippedTheSuffixPauseStillPrecedesTheSuffix) {
  Rig rig({1, 30});
  rig.Send("\xC3\xBC", rig.clock.NowUs());
  rig.RunFor(5'000'000);
  ASSERT_FALSE(rig.keyboard.Events().empty());
  // The feedback byte goes out after the gate, and the suffix 30 ms after it (plus the byte's
  // own 20 ms write pause).
  std::uint64_t feedbackAt = 0;
  for (const auto& w : rig.line.Writes())
    if (w.byte == 'F') feedbackAt = w.timeUs;
  EXPECT_EQ(rig.keyboard.Events().front().timeUs - feedbackAt, 20'000u + 30'000u);
}

TEST(Pacing, TheLoopGoesOnWhileALongBarcodeIsTypedAndALaterOneWaitsItsTurn) {
  Rig rig({20, 0});
  const std::string first(300, 'x');
  const std::uint64_t start = rig.clock.NowUs();
  rig.Send(first, start);
  rig.Send("SECOND", start + 1'000'000);
  rig.RunFor(12'000'000);
  const auto& events = rig.keyboard.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(rig.keyboard.TypedText(), first + "\rSECOND\r");
  // 300 characters 20 ms apart: about six seconds, with a keep-alive byte every second.
  const std::uint64_t firstKey = events.front().timeUs;
  std::uint64_t firstEnter = 0;
  for (const auto& e : events) {
    if (e.kind == KeyRecord::Down && e.code == 0x0D) {
      firstEnter = e.timeUs;
      break;
    }
  }
  EXPECT_GE(firstEnter - firstKey, 299u * 20'000u);
  EXPECT_GE(rig.Writes('t', firstKey, firstEnter), 5);
  EXPECT_FALSE(rig.keyboard.AnyKeyDown());
}

// A scanner that outruns the typing (a batch upload from its memory) loses nothing: past the
// bound the port is not read, its bytes wait in the driver, and the keep-alive goes on.
TEST(Pacing, PastTheBoundTheScannersBytesWaitAndNoneIsLost) {
  Rig rig({20, 0});
  const std::uint64_t start = rig.clock.NowUs();
  rig.Send(std::string(400, 'x'), start);  // eight seconds of typing
  const int extra = static_cast<int>(MAX_WAITING_BARCODES) + 3;
  for (int i = 0; i < extra; ++i) rig.Send("B" + std::to_string(i), start + 500'000 + i * 150'000);
  rig.RunFor(8'000'000);
  EXPECT_LE(rig.engine.WaitingBarcodes(), MAX_WAITING_BARCODES);
  EXPECT_GT(rig.line.PendingInput("COM5"), 0u) << "held back in the driver, not read";
  rig.RunFor(40'000'000);
  std::string expected = std::string(400, 'x') + "\r";
  for (int i = 0; i < extra; ++i) expected += "B" + std::to_string(i) + "\r";
  EXPECT_EQ(rig.keyboard.TypedText(), expected);
  EXPECT_TRUE(rig.notices.empty()) << rig.notices.front();
  EXPECT_GE(rig.Writes('t', start, start + 48'000'000), 46) << "the keep-alive kept its second";
}

// What cuts a paced barcode between two of its characters: the keys stop, nothing stays down,
// and the user hears how far it got.
TEST(Pacing, ALockALostPortOrAStopBetweenTwoCharactersEndsTheBarcode) {
  struct CutCase {
    const char* name;
    std::function<void(Rig&)> cut;
    std::string reason;
    bool atOnce;  // else when the supervisor sees it (the port watch, a failed read)
  };
  const std::vector<CutCase> cases = {
      {"lock", [](Rig& r) { r.session.LockedHint(true); }, "the screen is locked", true},
      {"port lost", [](Rig& r) { r.line.Vanish("COM5", r.clock.NowUs()); }, kPortLostReason, false},
      {"stop", [](Rig& r) { r.engine.Stop(); }, kStoppingReason, true},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({100, 0});
    rig.Send("ABCDEFGHIJABCDEFGHIJABCDEFGHIJ", rig.clock.NowUs());
    // The first key comes 200 ms after the barcode is read; four characters later, the cut.
    rig.RunFor(250'000 + 400'000 + 30'000);
    ASSERT_TRUE(rig.engine.Typing());
    const std::string before = rig.keyboard.TypedText();
    c.cut(rig);
    rig.RunFor(3'000'000);
    EXPECT_FALSE(rig.engine.Typing());
    const std::string typed = rig.keyboard.TypedText();
    if (c.atOnce) {
      EXPECT_EQ(typed, before) << "no key after the cut";
    }
    EXPECT_LT(typed.size(), 30u);
    EXPECT_FALSE(rig.keyboard.AnyKeyDown());
    ASSERT_FALSE(rig.notices.empty());
    EXPECT_EQ(rig.notices.front(), "a barcode was cut after " + std::to_string(typed.size()) +
                                       " of 30 characters (" + c.reason + ")");
  }
}

TEST(Pacing, AnOutputLostInTheMiddleOfACharacterHasItsHeldKeysReleased) {
  Rig rig({100, 0});
  // "aB": a's two events, then Shift down and B down; the output fails there.
  rig.keyboard.LoseAfter(4);
  rig.Send("aBc", rig.clock.NowUs());
  rig.RunFor(3'000'000);
  EXPECT_FALSE(rig.engine.Typing());
  EXPECT_FALSE(rig.keyboard.AnyKeyDown());
  const auto& events = rig.keyboard.Events();
  ASSERT_EQ(events.size(), 6u);
  // B comes up before Shift, both at once.
  EXPECT_EQ(events[4], (KeyRecord{events[3].timeUs, KeyRecord::Up, 'B'}));
  EXPECT_EQ(events[5], (KeyRecord{events[3].timeUs, KeyRecord::Up, VK_LSHIFT}));
  EXPECT_EQ(rig.notices.front(), std::string("a barcode was cut after 2 of 3 characters (") +
                                     sim::RecorderKeyboard::kLostReason + ")");
}

TEST(Pacing, BarcodesWaitingWhenALockCutsAreDroppedAtOnceAndCounted) {
  Rig rig({100, 0});
  const std::uint64_t start = rig.clock.NowUs();
  rig.Send("ABCDEFGHIJ", start);
  rig.Send("W1", start + 300'000);
  rig.Send("W2", start + 450'000);
  rig.RunFor(700'000);
  ASSERT_EQ(rig.engine.WaitingBarcodes(), 2u);
  rig.session.LockedHint(true);
  rig.RunFor(100'000);
  EXPECT_EQ(rig.engine.WaitingBarcodes(), 0u);
  rig.session.LockedHint(false);
  rig.Send("AFTER", rig.clock.NowUs());
  rig.RunFor(2'000'000);
  EXPECT_NE(rig.keyboard.TypedText().find("AFTER\r"), std::string::npos);
  EXPECT_EQ(rig.notices.back(), "typing again; 3 barcodes were not typed (the screen is locked)");
}

}  // namespace
}  // namespace tolvane
