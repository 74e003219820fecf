// Keymap texts for the virtual keyboard: the user's layout as the compositor is to read it,
// and a one-key keymap for a character that layout lacks.
#pragma once

#include <cstdint>
#include <string>

struct xkb_keymap;

namespace tolvane {

// The evdev key that carries a character in a one-key keymap. A letter key, so clients
// that ignore keys outside the usual block still read it.
inline constexpr int kSpareEvdevKey = 30;  // KEY_A

// The keymap in XKB text form (format 1), without its closing NUL. Empty on failure.
std::string KeymapText(xkb_keymap* keymap);

// A self-contained keymap (no includes, so it compiles in any compositor's context) in which
// kSpareEvdevKey types `codepoint` at every level. Empty for a control code, a non-character
// or a character no keysym stands for.
std::string OneCharacterKeymapText(char32_t codepoint);

}  // namespace tolvane
