// How Windows' US keyboard answers a character lookup for control characters. Linux
// layouts have no keys for most of them, so every Linux back-end answers the same way.
#pragma once

#include <cstdint>

#include "platform/keyboard_api.h"

namespace tolvane {

// VkKeyScanEx's answer for the bytes 0x01-0x1F; VKS_NO_KEY for every byte that is not a
// control character.
inline std::uint16_t ControlCharLookup(unsigned char ch) {
  switch (ch) {
    case 0x0D:
      return 0x0D;  // Return
    case 0x09:
      return 0x09;  // Tab
    case 0x08:
      return 0x08;  // BackSpace
    case 0x1B:
      return 0x1B;  // Escape
    case 0x0A:
      return VKS_CONTROL | 0x0D;  // Control+Return
    // The keys at their US positions, as Windows answers on every layout. 0x1D is GS, the
    // GS1 field separator: dropping it would run the element strings together.
    case 0x1C:
      return VKS_CONTROL | 0xDC;  // Control+backslash
    case 0x1D:
      return VKS_CONTROL | 0xDD;  // Control+bracketright
    case 0x1E:
      return VKS_CONTROL | VKS_SHIFT | 0x36;  // Control+Shift+6
    case 0x1F:
      return VKS_CONTROL | VKS_SHIFT | 0xBD;  // Control+Shift+minus
    default:
      break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return static_cast<std::uint16_t>(VKS_CONTROL | (0x40 + ch));
  return VKS_NO_KEY;
}

inline bool IsControlChar(unsigned char ch) {
  return ch >= 0x01 && ch <= 0x1F;
}

// The separators 0x1C-0x1F, which a terminal receives as themselves only when they are sent
// as characters: Control plus the US key gives another character on layouts that put other
// symbols there (de: Control+plus).
inline bool IsSeparatorChar(unsigned char ch) {
  return ch >= 0x1C && ch <= 0x1F;
}

}  // namespace tolvane
