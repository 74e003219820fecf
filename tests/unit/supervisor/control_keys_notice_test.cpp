// The guard on the whole road of a barcode: what is typed, the feedback byte, and the notice
// said once per set of left-out bytes, paced or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/barcode_guard.h"
#include "support/engine_rig.h"

namespace tolvane {
namespace {

struct Rig : EngineRig {
  explicit Rig(Pacing pacing) {
    engine.Settings().pacing = pacing;
    engine.Settings().termi1 = "{NONE}";
    keyboard.SetCanTypeOtherwise(true);
    Connect();
  }
  // Sends one CR-terminated barcode and runs until it is typed; returns its keys' text.
  std::string Scan(const std::string& barcode) {
    keyboard.Clear();
    line.Arrive("COM5", clock.NowUs() + 1000, barcode + "\r", 0);
    timers.RunUntil(clock.NowUs() + 2'000'000, engine);
    return keyboard.TypedText();
  }
  int Feedbacks() const {
    int n = 0;
    for (const auto& w : line.Writes()) n += w.byte == FEEDBACK_BYTE;
    return n;
  }
};

TEST(ControlKeysNotice, LeftOutBytesAreSaidOncePerSetPacedOrNot) {
  for (const Pacing pacing : {Pacing{0, 0}, Pacing{5, 0}}) {
    SCOPED_TRACE(pacing.keyDelayMs ? "paced" : "at once");
    Rig rig(pacing);
    const std::string badBarcode = "\x0Chttps://e.x/?d=\x16";
    EXPECT_EQ(rig.Scan(badBarcode), "https://e.x/?d=");
    EXPECT_EQ(rig.Feedbacks(), 1);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0],
              "control bytes were left out of a barcode: 0x0C (Ctrl+L), 0x16 (Ctrl+V): they would "
              "press shortcuts; [CONTROLKEYS] 1 types them as before");
    // The same set again, and a clean barcode: nothing more is said.
    rig.Scan(badBarcode);
    rig.Scan("plain");
    EXPECT_EQ(rig.notices.size(), 1u);
    // Another set is news.
    EXPECT_EQ(rig.Scan("\x02"
                       "ABC\x03"),
              "ABC");
    ASSERT_EQ(rig.notices.size(), 2u);
    EXPECT_EQ(rig.notices[1], LeftOutLine({0x02, 0x03}));
    EXPECT_EQ(rig.Feedbacks(), 4);
  }
}

TEST(ControlKeysNotice, ControlKeysOneTypesThemAndSaysNothing) {
  Rig rig(Pacing{});
  rig.engine.Settings().controlKeys = ControlKeys::All;
  rig.Scan(
      "\x0C"
      "a");
  const auto& events = rig.keyboard.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].code, VK_LCONTROL);
  EXPECT_EQ(events[1].code, 0x4Cu);  // L
  EXPECT_TRUE(rig.notices.empty());
}

// A line feed reaches the guard only when the filter lets it through; it is then typed as
// Control+Return, as it always was.
TEST(ControlKeysNotice, TheLineFeedFilterBothWays) {
  for (const std::uint8_t filterlf : {1, 0}) {
    SCOPED_TRACE(filterlf ? "filtered" : "kept");
    Rig rig(Pacing{});
    rig.engine.Settings().filterlf = filterlf;
    rig.Scan("a\nb");
    std::vector<std::uint32_t> downs;
    for (const auto& e : rig.keyboard.Events())
      if (e.kind == sim::KeyRecord::Down) downs.push_back(e.code);
    const std::vector<std::uint32_t> expected =
        filterlf ? std::vector<std::uint32_t>{0x41, 0x42}
                 : std::vector<std::uint32_t>{0x41, VK_LCONTROL, 0x0D, 0x42};
    EXPECT_EQ(downs, expected);
    EXPECT_TRUE(rig.notices.empty());
  }
}

}  // namespace
}  // namespace tolvane
