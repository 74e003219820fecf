// Keystrokes through the kernel's uinput: a virtual keyboard that the X server, a Wayland
// compositor or a text console reads like any other. It sends key codes only, so what a key
// types is decided by the reader's own layout; the character lookup therefore uses the
// layout the user runs (the system's keyboard configuration, else us, or the one asked for).
//
// Characters that no key of that layout makes are skipped: a key code is all uinput can
// send, so there is no other means of typing them here.
#pragma once

#include <memory>
#include <string>

#include "platform/keyboard_api.h"
#include "platform/pressed_keys.h"
#include "platform/uinput/uinput_device.h"
#include "platform/xkb/layout_follower.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {

class UinputKeyboard : public KeyboardApi {
 public:
  // Nothing is opened until Create; `options.devicePath` lets tests point it elsewhere.
  UinputKeyboard(std::unique_ptr<XkbLayout> layout, UinputOptions options = {});
  UinputKeyboard(std::unique_ptr<LayoutFollower> layout, UinputOptions options = {});

  // Creates the virtual keyboard, once, for the life of this object. false with *error set
  // (missing or inaccessible device, with how to grant access).
  bool Create(std::string* error);

  Hkl GetKeyboardLayout() override;
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override;
  // Virtual-key codes with no evdev key are not sent.
  void KeyEvent(std::uint8_t vk, bool keyUp) override;
  bool TypeCharByOtherMeans(unsigned char ch) override;
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override;
  // uinput takes each event as it is written: nothing waits to be delivered before a pause.
  void ReleasePressed() override;
  // 250 us after each event, up to six events a character: three characters are ~4 ms.
  int StepsPerSlice() const override { return 3; }

  const UinputDevice& Device() const { return device_; }

 private:
  std::unique_ptr<LayoutFollower> layout_;
  UinputDevice device_;
  PressedKeys pressed_;
};

// The uinput output of the program: `layoutSpec` is "LAYOUT[:VARIANT]", or empty for the
// system's keyboard configuration (else us). Null with *error set when the keymap cannot be
// compiled or the virtual keyboard cannot be created.
std::unique_ptr<KeyboardApi> MakeUinputKeyboard(const std::string& layoutSpec, std::string* error);
// The same with the layout chosen by the caller (the desktop's, followed as it changes).
std::unique_ptr<KeyboardApi> MakeUinputKeyboard(std::unique_ptr<LayoutFollower> layout,
                                                std::string* error);

}  // namespace tolvane
