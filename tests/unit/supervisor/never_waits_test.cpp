// What keeps the one loop turning, through the engine's own wiring in virtual time: bytes that
// never get their terminator expire instead of joining the next scan, a scanner that stops
// reading closes the link (after the keys of a barcode it confirms), and a lock is seen between
// two slices of a barcode typed at full speed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_rig.h"

namespace tolvane {
namespace {

struct Rig : EngineRig {
  explicit Rig(std::uint8_t feedback = 0) {
    engine.Settings().feedback = feedback;
    Connect();
  }
  void Send(const std::string& bytes, std::uint64_t afterUs = 0) {
    line.Arrive("COM5", clock.NowUs() + afterUs, bytes, 1000);
  }
  void RunFor(std::uint64_t us) { timers.RunUntil(clock.NowUs() + us, engine); }
  int Lost() const {
    int n = 0;
    for (const auto& s : statuses) n += s.state == LinkState::Lost;
    return n;
  }
};

TEST(PartialBarcode, BytesWithoutTheirTerminatorExpireAndAreNeverGluedOntoTheNextScan) {
  struct Case {
    const char* what;
    std::string first;  // sent, then 4 s of silence
    std::uint8_t filterlf;
    std::string notice;  // "" when nothing is said
  };
  const Case cases[] = {
      {"half a scan", "999", 0,
       "barcodes are not typed: no terminator (13) came within 2 s; the last byte received was 57"},
      // The scanner ends with LF while CR is expected: the last byte names the wrong setting.
      {"the wrong terminator, filtered", "999\n", 1,
       "barcodes are not typed: no terminator (13) came within 2 s; the last byte received was 10"},
      {"only line feeds: nothing gathered, nothing to drop", "\n\n", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.engine.Settings().filterlf = c.filterlf;
    rig.Send(c.first);
    rig.RunFor(1'900'000);
    EXPECT_TRUE(rig.notices.empty()) << "1.9 s of silence is not yet 2 s";
    rig.RunFor(2'100'000);
    EXPECT_EQ(rig.engine.Supervisor().GatheredLength(), 0u);
    rig.Send("42\r");
    rig.RunFor(1'000'000);
    EXPECT_EQ(rig.keyboard.TypedText(), "42\r");
    const std::vector<std::string> said =
        c.notice.empty() ? std::vector<std::string>{}
                         : std::vector<std::string>{
                               c.notice, "typing again; 1 barcode was not typed (" +
                                             c.notice.substr(c.notice.find(": ") + 2) + ")"};
    EXPECT_EQ(rig.notices, said);
  }
}

TEST(PartialBarcode, EveryByteRestartsTheSilenceAndAnOverlongRunEndsToo) {
  Rig rig;
  // One byte every 1.5 s: never 2 s of silence, so the barcode grows and is typed whole.
  for (int i = 0; i < 4; ++i) rig.Send("7", static_cast<std::uint64_t>(i) * 1'500'000);
  rig.Send("\r", 6'000'000);
  rig.RunFor(7'000'000);
  EXPECT_EQ(rig.keyboard.TypedText(), "7777\r");

  // An overlong run being skipped stops being skipped after 2 s of silence, without a line:
  // it was never a barcode to type.
  rig.keyboard.Clear();
  rig.notices.clear();
  rig.Send(std::string(MAX_BARCODE_CHARS + 10, 'x'));
  rig.RunFor(MAX_BARCODE_CHARS * 1000 + 20'000);
  EXPECT_TRUE(rig.engine.Supervisor().SkippingOverlong());
  rig.RunFor(2'100'000);
  EXPECT_FALSE(rig.engine.Supervisor().SkippingOverlong());
  rig.Send("OK\r");
  rig.RunFor(1'000'000);
  EXPECT_EQ(rig.keyboard.TypedText(), "OK\r");
  EXPECT_TRUE(rig.notices.empty());
}

TEST(WriteDeadline, AScannerThatStopsReadingClosesTheLinkOnceAndItComesBack) {
  Rig rig;
  const std::uint64_t stallUs = rig.clock.NowUs();
  rig.line.SetStalled("COM5", true);
  rig.RunFor(3'000'000);
  // Each reopen's keep-alive misses its deadline again: one line for all of them.
  ASSERT_EQ(rig.Lost(), 1);
  const ConnectionStatus& lost = rig.statuses.back();
  EXPECT_EQ(lost.reason.text, "the scanner took no byte for 500 ms: it has stopped reading");
  EXPECT_FALSE(rig.engine.Connected());
  // Never a write that waits: the keep-alive went on being tried, the clock on time.
  EXPECT_LT(rig.clock.NowUs() - stallUs, 3'000'001u);
  rig.line.SetStalled("COM5", false);
  rig.RunFor(1'100'000);
  EXPECT_TRUE(rig.engine.Connected());
  EXPECT_EQ(rig.statuses.back().state, LinkState::Connected);
}

TEST(WriteDeadline, AFeedbackByteThatMissesItsDeadlineLeavesItsBarcodeWhole) {
  Rig rig(1);
  rig.engine.Settings().pacing = {20, 0};
  rig.line.SetStalled("COM5", true);
  const std::string barcode(60, 'k');  // 1.2 s of keys: past the feedback byte's deadline
  rig.Send(barcode + "\r");
  rig.RunFor(2'500'000);
  EXPECT_EQ(rig.keyboard.TypedText(), barcode + "\r");
  EXPECT_FALSE(rig.keyboard.AnyKeyDown());
  EXPECT_EQ(rig.Lost(), 1) << "the link closes after the barcode's last key";
  for (const auto& n : rig.notices) EXPECT_EQ(n.find("cut"), std::string::npos) << n;
}

// A barcode at full speed is typed in slices with the loop turning in between: a lock that
// arrives there ends it before the next slice, with nothing held and the cut said.
TEST(Slices, ALockBetweenTwoSlicesOfAFullSpeedBarcodeCutsIt) {
  struct LockAfterSlices : TimerSink {
    LockAfterSlices(Engine& e, SessionStateMachine& s, int n) : engine(e), session(s), after(n) {}
    void OnTimer(unsigned id) override {
      engine.OnTimer(id);
      if (id == TIMER_TYPING && engine.Typing() && ++ticks == after) session.LockedHint(true);
    }
    Engine& engine;
    SessionStateMachine& session;
    int after;
    int ticks = 0;
  };
  Rig rig;
  const std::string barcode(100, 'a');
  rig.Send(barcode + "\r");
  // Ticks of the barcode: its pause ending in the gate and the first slice, then one per slice.
  LockAfterSlices sink(rig.engine, rig.session, 3);
  rig.timers.RunUntil(rig.clock.NowUs() + 1'000'000, sink);
  const int done = 3 * rig.keyboard.StepsPerSlice();
  EXPECT_EQ(rig.keyboard.TypedText(), std::string(static_cast<std::size_t>(done), 'a'));
  EXPECT_FALSE(rig.keyboard.AnyKeyDown());
  ASSERT_FALSE(rig.notices.empty());
  EXPECT_EQ(rig.notices.front(), "a barcode was cut after " + std::to_string(done) +
                                     " of 100 characters (the screen is locked)");
}

}  // namespace
}  // namespace tolvane
