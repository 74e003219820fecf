// Keystrokes on Windows: SendInput for every key event, with the virtual-key code for the keys
// the layout has (VkKeyScanExA for a byte of the ANSI code page, VkKeyScanExW for a character
// of a UTF-8 barcode), and KEYEVENTF_UNICODE for a character no key makes. SendInput says how
// many events it inserted: a shortfall cuts the barcode, releases what is held and gives the
// reason.
//
// Before a barcode the target is looked at (Win32KeyTarget): another desktop in front, or a
// window of a higher integrity level, takes no keys, and the barcode is not typed.
//
// Two things differ from typing under the program's own thread layout with the lock keys as
// they are:
//  - The layout is the one of the foreground window's thread, the window that receives the
//    keys; the program's own thread layout only when there is no foreground window.
//  - Caps Lock, when on, is switched off for the barcode and back on after it (two VK_CAPITAL
//    presses), so that capitals, which already hold Shift, are not turned into small letters.
//    Windows' own Caps Lock rules (which keys of a layout it affects) then need no guessing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_api.h"

namespace tolvane {

struct Win32KeyboardCalls;
class Win32KeyTarget;
}  // namespace tolvane

// Windows' INPUT record, without its header.
struct tagINPUT;

namespace tolvane {

class Win32Keyboard : public KeyboardApi {
 public:
  Win32Keyboard();
  explicit Win32Keyboard(const Win32KeyboardCalls& calls);
  ~Win32Keyboard() override;

  Hkl GetKeyboardLayout() override;
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override;
  void KeyEvent(std::uint8_t vk, bool keyUp) override;
  bool TypeCharByOtherMeans(unsigned char ch) override;
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override;
  bool TypeUnicodeByOtherMeans(char32_t ch) override;
  // A KEYEVENTF_UNICODE event arrives as WM_CHAR alone: no program takes it as a shortcut.
  bool TypesSeparatorsAsCharacters() const override { return true; }
  TypingGate BeginTyping() override;
  void EndTyping() override;
  TypingGate KeysDelivered() override;
  void ReleasePressed() override;
  TypingGate TypingAllowed() override;

 private:
  // A key this output holds down: a virtual key, or a UTF-16 unit sent as a Unicode key.
  struct HeldKey {
    std::uint16_t vk = 0;
    std::uint16_t unit = 0;
    bool operator==(const HeldKey&) const = default;
  };

  // One SendInput call; the events it inserted update what is held. Returns how many it
  // inserted.
  unsigned Insert(tagINPUT* inputs, unsigned count);
  // The barcode's events: after a shortfall the barcode is cut, what is held is released, and
  // nothing more of it is sent.
  void Send(tagINPUT* inputs, unsigned count);
  // Presses and releases Caps Lock; true when its state changed.
  bool ToggleCapsLock();

  std::unique_ptr<Win32KeyboardCalls> calls_;
  std::unique_ptr<Win32KeyTarget> target_;
  bool capsCleared_ = false;
  std::vector<HeldKey> held_;
  // Why the barcode under way was cut.
  std::optional<std::string> cut_;
};

}  // namespace tolvane
