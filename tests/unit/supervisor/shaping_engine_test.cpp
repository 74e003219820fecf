// The shaping on the whole road of a barcode, in virtual time: the duplicate window measured on
// the loop's timer from the arrival of the last barcode taken, and {TIME} from the clock the
// engine is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "support/engine_rig.h"

namespace tolvane {
namespace {

struct Rig : EngineRig {
  explicit Rig(std::uint32_t duplicateMs) {
    engine.Settings().termi1 = "{NONE}";
    engine.Settings().shaping.duplicateMs = duplicateMs;
    Connect();
    start = clock.NowUs();
  }
  // Queues a CR-terminated barcode to arrive `ms` after the start.
  void ArriveAt(std::uint32_t ms, const std::string& barcode) {
    line.Arrive("COM5", start + ms * 1000ull, barcode + "\r", 0);
  }
  void RunTo(std::uint32_t ms) { timers.RunUntil(start + ms * 1000ull, engine); }
  int Feedbacks() const {
    int n = 0;
    for (const auto& w : line.Writes()) n += w.byte == FEEDBACK_BYTE;
    return n;
  }
  std::uint64_t start = 0;
};

TEST(DuplicateWindow, TheSameBarcodeWithinTheWindowIsNeitherTypedNorAnswered) {
  Rig rig(1000);
  rig.ArriveAt(0, "A");
  rig.ArriveAt(400, "A");   // within 1000 ms of the first: dropped
  rig.ArriveAt(900, "A");   // still within: dropped, and the window is not extended
  rig.ArriveAt(1200, "A");  // the window of the first has closed
  rig.ArriveAt(1500, "B");  // another barcode is always typed
  rig.ArriveAt(1700, "A");  // not the same as the last one taken (B)
  rig.ArriveAt(1800, "A");  // the same as the last one taken, within its window
  rig.RunTo(6000);
  EXPECT_EQ(rig.keyboard.TypedText(), "AABA");
  EXPECT_EQ(rig.Feedbacks(), 4);
  EXPECT_EQ(rig.notices,
            (std::vector<std::string>{
                "barcodes are not typed: the same barcode again within 1000 ms",
                "typing again; 2 barcodes were not typed (the same barcode again within 1000 ms)",
                "barcodes are not typed: the same barcode again within 1000 ms",
                "typing again; 1 barcode was not typed (the same barcode again within 1000 ms)",
            }));
}

TEST(DuplicateWindow, OffTypesEveryScan) {
  Rig rig(0);
  rig.ArriveAt(0, "A");
  rig.ArriveAt(100, "A");
  rig.RunTo(3000);
  EXPECT_EQ(rig.keyboard.TypedText(), "AA");
  EXPECT_EQ(rig.Feedbacks(), 2);
  EXPECT_TRUE(rig.notices.empty());
}

TEST(ShapingOnTheEngine, TheTemplateTimeFollowsTheClock) {
  Rig rig(0);
  sim::SimClock wall(rig.clock, LocalTime{2026, 12, 18, 9, 0, 0});
  rig.engine.SetClock(&wall);
  rig.engine.Settings().shaping.templateText = "{DATE} {TIME} {DATA};";
  rig.ArriveAt(0, "A");
  rig.ArriveAt(61'000, "B");
  rig.RunTo(65'000);
  EXPECT_EQ(rig.keyboard.TypedText(), "2026-12-18 09:00:01 A;2026-12-18 09:01:02 B;");
}

}  // namespace
}  // namespace tolvane
