// A layout switch on the desktop reaches the next barcode's lookups, and is said once.
#include "platform/xkb/layout_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// Reads the test's own LayoutChoice through a pointer, so whatever the test writes there is what
// the follower's next Refresh finds. That object must outlive the follower; both tests declare it
// first, so it is destroyed last.
class ScriptedDesktop : public DesktopLayoutSource {
 public:
  explicit ScriptedDesktop(LayoutChoice* current) : current_(current) {}
  LayoutChoice Current() override { return *current_; }

 private:
  LayoutChoice* current_;
};

// A zero high byte means no shift state, so a match also shows that 'z' is typed without Shift.
constexpr std::uint16_t kZOnUs = 0x5A;  // Z key
constexpr std::uint16_t kZOnDe = 0x59;  // the key at the US Y position

TEST(LayoutFollower, SwitchReachesTheNextBarcodeAndIsSaidOnce) {
  LayoutChoice desktop{{"us", "", ""}, "GNOME input sources", ""};
  std::vector<std::string> said;
  LayoutFollower follower(std::make_unique<ScriptedDesktop>(&desktop),
                          [&](const std::string& line) { said.push_back(line); });
  EXPECT_EQ(follower.Refresh().VkKeyScan('z'), kZOnUs);
  EXPECT_EQ(follower.Refresh().VkKeyScan('z'), kZOnUs);
  desktop.names = {"de", "nodeadkeys", ""};
  EXPECT_EQ(follower.Refresh().VkKeyScan('z'), kZOnDe);
  EXPECT_EQ(follower.Layout().VkKeyScan('z'), kZOnDe);
  desktop.names = {"us", "", ""};
  // The note gets a line of its own after the layout's line, and the second Refresh below must
  // repeat neither.
  desktop.note = "passed over kxkbrc: cannot read";
  EXPECT_EQ(follower.Refresh().VkKeyScan('z'), kZOnUs);
  EXPECT_EQ(follower.Refresh().VkKeyScan('z'), kZOnUs);
  // us is listed twice because a line is due when the layout differs from the one just before it,
  // not from all those seen so far.
  const std::vector<std::string> expected = {
      "keyboard layout for typing: us, from GNOME input sources",
      "keyboard layout for typing: de, variant nodeadkeys, from GNOME input sources",
      "keyboard layout for typing: us, from GNOME input sources",
      "keyboard layout: passed over kxkbrc: cannot read",
  };
  EXPECT_EQ(said, expected);
}

TEST(LayoutFollower, NamesXkbCannotCompileKeepTheLayoutInUse) {
  LayoutChoice desktop{{"de", "", ""}, "kxkbrc", ""};
  std::vector<std::string> said;
  LayoutFollower follower(std::make_unique<ScriptedDesktop>(&desktop),
                          [&](const std::string& line) { said.push_back(line); });
  // German has to be in use first: a fall back to us would then show as 0x5A instead of 0x59.
  ASSERT_EQ(follower.Refresh().VkKeyScan('z'), kZOnDe);
  desktop.names = {"de", "no-such-variant", ""};
  EXPECT_EQ(follower.Refresh().VkKeyScan('z'), kZOnDe);
}

}  // namespace
}  // namespace tolvane
