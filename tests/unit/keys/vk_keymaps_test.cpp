// The wayland virtual keyboard's one-key keymap: the data separators are characters it can
// carry, every other control code stays refused.
#include "platform/wayland/vk_keymaps.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

namespace tolvane {
namespace {

// The character the keymap's spare key types, or 0 when the text does not compile.
char32_t SpareKeyCharacter(const std::string& text) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  char32_t ch = 0;
  if (keymap) {
    xkb_state* state = xkb_state_new(keymap);
    ch = xkb_state_key_get_utf32(state, kSpareEvdevKey + 8);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return ch;
}

TEST(OneCharacterKeymap, SeparatorsAreCarriedOtherControlCodesAreNot) {
  for (const char32_t separator : {0x04, 0x1C, 0x1D, 0x1E, 0x1F}) {
    SCOPED_TRACE(static_cast<unsigned>(separator));
    const std::string text = OneCharacterKeymapText(separator);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(SpareKeyCharacter(text), separator);
  }
  for (const char32_t control : {0x01, 0x03, 0x0C, 0x16, 0x1B, 0x7F, 0x85, 0x9B}) {
    SCOPED_TRACE(static_cast<unsigned>(control));
    EXPECT_EQ(OneCharacterKeymapText(control), "");
  }
  EXPECT_EQ(SpareKeyCharacter(OneCharacterKeymapText(U'\u00E9')), U'\u00E9');
}

}  // namespace
}  // namespace tolvane
