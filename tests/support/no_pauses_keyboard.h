// For the typing benches: a keyboard output with the pauses around each barcode taken out, so
// that what is measured is the keys; notes when the first barcode's keys begin.
#pragma once

#include <chrono>

#include "platform/keyboard_api.h"

namespace tolvane {

class NoPausesKeyboard : public KeyboardApi {
 public:
  explicit NoPausesKeyboard(KeyboardApi& inner) : inner_(inner) {}
  Hkl GetKeyboardLayout() override { return inner_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl l) override { return inner_.VkKeyScanEx(ch, l); }
  void KeyEvent(std::uint8_t vk, bool up) override { inner_.KeyEvent(vk, up); }
  bool TypeCharByOtherMeans(unsigned char ch) override { return inner_.TypeCharByOtherMeans(ch); }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl l) override {
    return inner_.VkKeyScanUnicode(ch, l);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override { return inner_.TypeUnicodeByOtherMeans(ch); }
  bool TypesSeparatorsAsCharacters() const override { return inner_.TypesSeparatorsAsCharacters(); }
  void Sleep(std::uint32_t) override {}
  TypingGate BeginTyping() override {
    TypingGate gate = inner_.BeginTyping();
    if (start.time_since_epoch().count() == 0) start = std::chrono::system_clock::now();
    return gate;
  }
  void EndTyping() override { inner_.EndTyping(); }
  void DeliverQueued() override { inner_.DeliverQueued(); }
  void ReleasePressed() override { inner_.ReleasePressed(); }

  std::chrono::system_clock::time_point start{};

 private:
  KeyboardApi& inner_;
};

}  // namespace tolvane
