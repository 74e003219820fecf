#include "platform/wayland/vk_keymaps.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace tolvane {

std::string KeymapText(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return {};
  std::string result(text);
  std::free(text);
  return result;
}

std::string OneCharacterKeymapText(char32_t codepoint) {
  // Control codes are keys (Return, Tab), not characters, except the data separators, which a
  // barcode carries as characters; surrogates and values past Unicode are no characters at
  // all, though some xkbcommon versions still give them a keysym.
  const bool separator = codepoint == 0x04 || (codepoint >= 0x1C && codepoint <= 0x1F);
  const bool control = !separator && (codepoint < 0x20 || (codepoint >= 0x7F && codepoint <= 0x9F));
  const bool surrogate = codepoint >= 0xD800 && codepoint <= 0xDFFF;
  if (control || surrogate || codepoint > 0x10FFFF) return {};
  const xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(codepoint));
  if (sym == XKB_KEY_NoSymbol) return {};
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
  const std::string keycode = std::to_string(kSpareEvdevKey + 8);
  // One level and no modifier map: a Shift still held by the user cannot change the key.
  return "xkb_keymap {\n"
         "  xkb_keycodes \"tolvane\" { minimum = 8; maximum = 255; <SPAR> = " +
         keycode +
         "; };\n"
         "  xkb_types \"tolvane\" {\n"
         "    type \"ONE_LEVEL\" { modifiers = none; map[none] = Level1; "
         "level_name[Level1] = \"Any\"; };\n"
         "  };\n"
         "  xkb_compatibility \"tolvane\" { };\n"
         "  xkb_symbols \"tolvane\" {\n"
         "    key <SPAR> { type = \"ONE_LEVEL\", symbols[Group1] = [ " +
         name +
         " ] };\n"
         "  };\n"
         "};\n";
}

}  // namespace tolvane
