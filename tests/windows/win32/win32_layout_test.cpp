// VkKeyScanExA's real answers through the keyboard back-end, for the layout of the X server that
// Wine reads (TOLVANE_TEST_LAYOUT, set by win32_layout_test.sh; skipped without it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/win32_keyboard.h"

namespace tolvane {
namespace {

struct Expected {
  unsigned char ch;
  std::uint16_t us;
  std::uint16_t de;
};

// Virtual-key code in the low byte, 0x100 Shift, 0x200 Control, 0x400 Alt; 0xFFFF: no key.
// These are Wine's answers; for punctuation on de its virtual-key codes are not the ones of
// Windows' own German layout, but the keys and modifiers are.
const Expected kTable[] = {
    {'A', 0x0141, 0x0141},  {'b', 0x0042, 0x0042},
    {'-', 0x00BD, 0x00BF},  {'@', 0x0132, 0x0651},   // Shift+2 on us, AltGr+Q on de
    {'(', 0x0139, 0x0138},                           // Shift+9 on us, Shift+8 on de
    {'{', 0x01DB, 0x0637},                           // Shift+[ on us, AltGr+7 on de
    {'\r', 0x000D, 0x000D}, {0x01, 0x0241, 0x0241},  // Control+A
    {0xE9, 0xFFFF, 0xFFFF},                          // é: no key on either, typed as Unicode
};

TEST(Win32LayoutTest, VkKeyScanExAnswersForTheServersLayout) {
  const char* layout = std::getenv("TOLVANE_TEST_LAYOUT");
  if (layout == nullptr) GTEST_SKIP() << "run by win32_layout_test.sh with an X server";
  const std::string name = layout;
  ASSERT_TRUE(name == "us" || name == "de") << name;
  Win32Keyboard keyboard;
  const Hkl hkl = keyboard.GetKeyboardLayout();
  for (const auto& e : kTable) {
    SCOPED_TRACE(testing::Message() << "character 0x" << std::hex << int{e.ch});
    EXPECT_EQ(keyboard.VkKeyScanEx(e.ch, hkl), name == "us" ? e.us : e.de);
  }
}

}  // namespace
}  // namespace tolvane
