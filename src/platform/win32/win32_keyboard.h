// Keystrokes on Windows: keybd_event for the keys the layout has (VkKeyScanExA for a byte of
// the ANSI code page, VkKeyScanExW for a character of a UTF-8 barcode), SendInput with
// KEYEVENTF_UNICODE for a character no key makes.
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

#include "platform/keyboard_api.h"

namespace tolvane {

struct Win32KeyboardCalls;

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
  void Sleep(std::uint32_t ms) override;
  TypingGate BeginTyping() override;
  void EndTyping() override;

 private:
  void PressAndRelease(std::uint8_t vk);

  std::unique_ptr<Win32KeyboardCalls> calls_;
  bool capsCleared_ = false;
};

}  // namespace tolvane
