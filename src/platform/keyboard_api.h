// The operations the keystroke emitter needs from the operating system, shaped after
// GetKeyboardLayout / VkKeyScanExA / keybd_event so the emitter's logic is the same everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/session_state.h"

namespace tolvane {

// The answer to "may this barcode be typed now?": open, or closed with the reason, fit for
// the user ("the screen is locked"). Barcodes dropped for the same reason are counted together.
struct TypingGate {
  bool open = true;
  std::string reason;

  static TypingGate Open() { return {}; }
  static TypingGate Closed(std::string why) { return {false, std::move(why)}; }
};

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
  // Whether TypeCharByOtherMeans types the data separators GS, RS, FS, US and EOT (0x1D,
  // 0x1E, 0x1C, 0x1F, 0x04) as the characters themselves, which no program takes as a
  // shortcut. false: GS is pressed as its Control chord and the other four are not typed.
  virtual bool TypesSeparatorsAsCharacters() const { return false; }

  // Bracket the key events of one barcode (before the feedback byte, before the closing
  // pause). Back-ends that batch events, remap spare keys or clear Caps Lock do it here;
  // neither adds events to the emitted sequence. BeginTyping is also the output's gate: closed,
  // the barcode is dropped (no feedback byte, no key, no EndTyping).
  virtual TypingGate BeginTyping() { return TypingAllowed(); }
  virtual void EndTyping() {}

  // Sends what this output has queued: a pause that follows must space keys that have left,
  // not keys still waiting in a buffer.
  virtual void DeliverQueued() {}
  // How many characters (or suffix keys) the typist sends before it lets the loop turn: about
  // a few milliseconds of this output's work. An output that paces its own events says less.
  virtual int StepsPerSlice() const { return 8; }
  // The barcode is cut (the output failed, the session locked, the program is stopping):
  // every key this output still holds pressed is released, so that no Shift or AltGr stays
  // down under the user's own typing.
  virtual void ReleasePressed() {}
  // Asked after a barcode's keys, before EndTyping: closed, with the reason, when the system
  // refused some of them and the output cut the barcode there (it sends nothing more of it).
  // The barcode then counts as not typed.
  virtual TypingGate KeysDelivered() { return TypingGate::Open(); }

  // What BeginTyping would answer, without beginning: asked when a listener is told that it
  // may have changed, to learn that a reason for dropping barcodes has ended.
  virtual TypingGate TypingAllowed() { return TypingGate::Open(); }
  // `changed` is told whenever TypingAllowed's answer may have changed (a grant, a link lost
  // or back). One listener (the engine).
  virtual void SetGateListener(std::function<void()> changed) { (void)changed; }
  // The session's state changed: an output that lost its link to the desktop gets it back
  // when the session can take keys again.
  virtual void OnSessionChanged(SessionBlock now) { (void)now; }
};

}  // namespace tolvane
