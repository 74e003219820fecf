// The gate before every barcode, through the engine's own wiring: a barcode the session or
// the output refuses gets no key and no feedback byte, and the user hears of the first drop of
// each reason and of the count when it ends, not of every barcode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_rig.h"

namespace tolvane {
namespace {

struct Rig : EngineRig {
  Rig() {
    engine.Settings().feedback = 1;
    Connect();
  }
  // Scans one barcode and says what reached the window and the scanner.
  struct Result {
    std::string typed;
    int feedback = 0;
  };
  Result Scan(const std::string& barcode) {
    keyboard.Clear();
    const std::size_t writesBefore = line.Writes().size();
    const std::uint64_t now = clock.NowUs();
    line.Arrive("COM5", now, barcode + "\r", 1000);
    timers.RunUntil(now + 1'500'000, engine);
    Result r{keyboard.TypedText(), 0};
    for (std::size_t i = writesBefore; i < line.Writes().size(); ++i)
      r.feedback += line.Writes()[i].byte == 'F';
    return r;
  }
};

TEST(TypingGate, ALockedSessionDropsBarcodesWithoutFeedbackAndSaysSoTwice) {
  Rig rig;
  EXPECT_EQ(rig.Scan("BEFORE").typed, "BEFORE\r");
  rig.session.LockedHint(true);
  for (const char* barcode : {"L1", "L2", "L3"}) {
    const Rig::Result r = rig.Scan(barcode);
    EXPECT_EQ(r.typed, "") << barcode;
    EXPECT_EQ(r.feedback, 0) << barcode << ": the scanner must not beep 'received'";
  }
  rig.session.LockedHint(false);
  const Rig::Result after = rig.Scan("AFTER");
  EXPECT_EQ(after.typed, "AFTER\r");
  EXPECT_EQ(after.feedback, 1);
  EXPECT_EQ(rig.notices, (std::vector<std::string>{
                             "barcodes are not typed: the screen is locked",
                             "typing again; 3 barcodes were not typed (the screen is locked)"}));
}

TEST(TypingGate, EachReasonIsSaidOnceAndCountedApart) {
  Rig rig;
  rig.session.LockedHint(true);
  rig.Scan("L1");
  rig.session.Sleeping(true);
  rig.Scan("S1");
  rig.Scan("S2");
  rig.session.Sleeping(false);
  rig.session.LockedHint(false);
  EXPECT_EQ(rig.notices,
            (std::vector<std::string>{
                "barcodes are not typed: the screen is locked",
                "1 barcode was not typed (the screen is locked)",
                "barcodes are not typed: the computer is going to sleep",
                "typing again; 2 barcodes were not typed (the computer is going to sleep)"}));
}

TEST(TypingGate, TheOutputsOwnRefusalGoesThroughTheSameReporter) {
  Rig rig;
  rig.keyboard.SetGate(TypingGate::Closed("allow Tolvane to type: answer the desktop's dialog"));
  const Rig::Result r = rig.Scan("EARLY");
  EXPECT_EQ(r.typed, "");
  EXPECT_EQ(r.feedback, 0);
  // The grant comes between barcodes: the end is said then, not at the next barcode.
  rig.keyboard.SetGate(TypingGate::Open());
  EXPECT_EQ(rig.notices.back(),
            "typing again; 1 barcode was not typed (allow Tolvane to type: answer the desktop's "
            "dialog)");
  EXPECT_EQ(rig.Scan("LATE").typed, "LATE\r");
  EXPECT_EQ(rig.notices.size(), 2u);
}

TEST(TypingGate, TheSessionIsAskedBeforeTheOutput) {
  Rig rig;
  rig.session.Active(false);
  const int runsBefore = rig.keyboard.TypingRuns();
  rig.Scan("X");
  // An output that begins typing may already press keys (Caps Lock): the lock screen comes first.
  EXPECT_EQ(rig.keyboard.TypingRuns(), runsBefore);
  EXPECT_EQ(rig.notices.back(), "barcodes are not typed: another user's session is in front");
}

}  // namespace
}  // namespace tolvane
