// How Windows' US keyboard answers a character lookup for control characters. Linux
// layouts have no keys for most of them, so every Linux back-end answers the same way.
#pragma once

#include <cstdint>

#include "platform/keyboard_api.h"

namespace tolvane {

// VkKeyScanEx's answer for bytes 0x01-0x1F that Windows' US layout types; VKS_NO_KEY for
// the rest (and for every byte that is not a control character).
inline std::uint16_t ControlCharLookup(unsigned char ch) {
  switch (ch) {
    case 0x0D: return 0x0D;                // Return
    case 0x09: return 0x09;                // Tab
    case 0x08: return 0x08;                // BackSpace
    case 0x1B: return 0x1B;                // Escape
    case 0x0A: return VKS_CONTROL | 0x0D;  // Control+Return
    default: break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return static_cast<std::uint16_t>(VKS_CONTROL | (0x40 + ch));
  return VKS_NO_KEY;
}

inline bool IsControlChar(unsigned char ch) { return ch >= 0x01 && ch <= 0x1F; }

}  // namespace tolvane
