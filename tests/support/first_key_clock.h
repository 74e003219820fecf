// For the typing benches: a keyboard output passed through, noting when the first barcode's
// keys begin (after the pause before it), so that what is measured is the keys.
#pragma once

#include <chrono>

#include "platform/keyboard_api.h"

namespace tolvane {

class FirstKeyClock : public KeyboardApi {
 public:
  explicit FirstKeyClock(KeyboardApi& inner) : inner_(inner) {}
  Hkl GetKeyboardLayout() override { return inner_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl l) override { return inner_.VkKeyScanEx(ch, l); }
  void KeyEvent(std::uint8_t vk, bool up) override { inner_.KeyEvent(vk, up); }
  bool TypeCharByOtherMeans(unsigned char ch) override { return inner_.TypeCharByOtherMeans(ch); }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl l) override {
    return inner_.VkKeyScanUnicode(ch, l);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override { return inner_.TypeUnicodeByOtherMeans(ch); }
  bool TypesSeparatorsAsCharacters() const override { return inner_.TypesSeparatorsAsCharacters(); }
  TypingGate BeginTyping() override {
    TypingGate gate = inner_.BeginTyping();
    if (start.time_since_epoch().count() == 0) start = std::chrono::system_clock::now();
    return gate;
  }
  void EndTyping() override { inner_.EndTyping(); }
  void DeliverQueued() override { inner_.DeliverQueued(); }
  int StepsPerSlice() const override { return inner_.StepsPerSlice(); }
  void ReleasePressed() override { inner_.ReleasePressed(); }
  TypingGate KeysDelivered() override { return inner_.KeysDelivered(); }
  TypingGate TypingAllowed() override { return inner_.TypingAllowed(); }

  std::chrono::system_clock::time_point start{};

 private:
  KeyboardApi& inner_;
};

}  // namespace tolvane
