// The sim platform's keyboard: records every key event with its virtual time, and answers
// character lookups with the US layout (or with answers a test plants).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/keyboard_api.h"
#include "platform/pressed_keys.h"
#include "platform/sim/virtual_clock.h"

namespace tolvane::sim {

struct KeyRecord {
  // Char: a byte typed by other means; Unicode: a character of a UTF-8 barcode so typed.
  enum Kind { Down, Up, Char, Unicode };
  std::uint64_t timeUs;
  Kind kind;
  std::uint32_t code;  // virtual-key for Down/Up; the byte for Char; the code point for Unicode

  bool operator==(const KeyRecord&) const = default;
};

// VkKeyScanEx's answers of Windows' US layout for single-byte characters.
std::uint16_t UsLayoutLookup(unsigned char ch);

class RecorderKeyboard : public KeyboardApi {
 public:
  explicit RecorderKeyboard(VirtualClock& clock) : clock_(clock) {}

  Hkl GetKeyboardLayout() override { return 0x04090409; }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override;
  void KeyEvent(std::uint8_t vk, bool keyUp) override;
  bool TypeCharByOtherMeans(unsigned char ch) override;
  // Past ASCII: the planted answer, else no key (the US layout has none there).
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override;
  bool TypeUnicodeByOtherMeans(char32_t ch) override;
  bool TypesSeparatorsAsCharacters() const override { return separatorsAsCharacters_; }
  TypingGate BeginTyping() override {
    ++typingRuns_;
    return gate_;
  }
  TypingGate TypingAllowed() override { return gate_; }
  void DeliverQueued() override { deliveries_.push_back(clock_.NowUs()); }
  // Records a key-up for every key still down.
  void ReleasePressed() override;
  void SetGateListener(std::function<void()> changed) override {
    gateListener_ = std::move(changed);
  }
  // Closes or opens the output's gate, and tells the listener.
  void SetGate(TypingGate gate) {
    gate_ = std::move(gate);
    if (gateListener_) gateListener_();
  }

  // Plants the lookup answer for one character.
  void SetLookup(unsigned char ch, std::uint16_t answer) { planted_[ch] = answer; }
  void SetUnicodeLookup(char32_t ch, std::uint16_t answer) { plantedUnicode_[ch] = answer; }
  // Whether characters without a key can be typed by other means.
  void SetCanTypeOtherwise(bool can) { canTypeOtherwise_ = can; }
  // Whether the separators are typed as characters (X11, Windows) or GS as its chord and the
  // others not at all (uinput, libei; the default).
  void SetTypesSeparatorsAsCharacters(bool can) { separatorsAsCharacters_ = can; }
  // The output is lost right after its next `events` key events: later ones go nowhere and
  // the gate closes with kLostReason (an output failing in the middle of a character).
  static constexpr const char* kLostReason = "the recorder was lost";
  void LoseAfter(int events) { loseAfter_ = events; }

  const std::vector<KeyRecord>& Events() const { return events_; }
  void Clear() { events_.clear(); }
  int TypingRuns() const { return typingRuns_; }
  int ReleaseCalls() const { return releaseCalls_; }
  // When the emitter asked for queued events to be delivered (before each pause).
  const std::vector<std::uint64_t>& Deliveries() const { return deliveries_; }
  bool AnyKeyDown() const { return !pressed_.Empty(); }
  // The text the recorded events would produce under the US layout (modifiers applied), with
  // bytes typed by other means as they are and Unicode characters in UTF-8.
  std::string TypedText() const;

 private:
  VirtualClock& clock_;
  std::map<unsigned char, std::uint16_t> planted_;
  std::map<char32_t, std::uint16_t> plantedUnicode_;
  std::vector<KeyRecord> events_;
  bool canTypeOtherwise_ = false;
  bool separatorsAsCharacters_ = false;
  int typingRuns_ = 0;
  int releaseCalls_ = 0;
  int loseAfter_ = 0;
  bool lost_ = false;
  PressedKeys pressed_;
  std::vector<std::uint64_t> deliveries_;
  TypingGate gate_;
  std::function<void()> gateListener_;
};

}  // namespace tolvane::sim
