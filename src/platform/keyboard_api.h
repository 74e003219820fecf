// The operations the keystroke emitter needs from the operating system, shaped after
// GetKeyboardLayout / VkKeyScanExA / keybd_event so the emitter's logic is the same everywhere.
#pragma once

#include <cstdint>

namespace tolvane {

using Hkl = std::uintptr_t;

// Shift-state bits in the high byte of a character lookup.
inline constexpr std::uint16_t VKS_SHIFT = 0x100;
inline constexpr std::uint16_t VKS_CONTROL = 0x200;
inline constexpr std::uint16_t VKS_ALT = 0x400;
inline constexpr std::uint16_t VKS_NO_KEY = 0xFFFF;

inline constexpr std::uint8_t VK_LSHIFT = 0xA0;
inline constexpr std::uint8_t VK_LCONTROL = 0xA2;
inline constexpr std::uint8_t VK_RMENU = 0xA5;

class KeyboardApi {
 public:
  virtual ~KeyboardApi() = default;

  virtual Hkl GetKeyboardLayout() = 0;
  // ch is a single-byte character (bytes 0x80-0xFF are Windows-1252). Low byte: the
  // virtual-key code (Windows codes); high byte: VKS_* bits. VKS_NO_KEY when no key of
  // the layout makes the character.
  virtual std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) = 0;
  // One key event, virtual-key code, press or release.
  virtual void KeyEvent(std::uint8_t vk, bool keyUp) = 0;
  // Types a character that no key of the layout makes. false when this back-end has no
  // other means; the character is then skipped.
  virtual bool TypeCharByOtherMeans(unsigned char ch) = 0;
  // The same two for a Unicode character (a barcode that arrived as UTF-8). The defaults
  // answer only for ASCII, through the byte lookup; outputs that can do more override both.
  virtual std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) {
    return ch < 0x80 ? VkKeyScanEx(static_cast<unsigned char>(ch), layout) : VKS_NO_KEY;
  }
  virtual bool TypeUnicodeByOtherMeans(char32_t /*ch*/) { return false; }
  virtual void Sleep(std::uint32_t ms) = 0;

  // Bracket the key events of one barcode (after the feedback byte, before the closing
  // pause). Back-ends that batch events, remap spare keys or clear Caps Lock do it here;
  // neither adds events to the emitted sequence.
  virtual void BeginTyping() {}
  virtual void EndTyping() {}
};

}  // namespace tolvane
