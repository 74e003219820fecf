// The sim platform's keyboard: records every key event with its virtual time, and answers
// character lookups with the US layout (or with answers a test plants).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/keyboard_api.h"
#include "platform/sim/virtual_clock.h"

namespace tolvane::sim {

struct KeyRecord {
  enum Kind { Down, Up, Char };
  std::uint64_t timeUs;
  Kind kind;
  std::uint16_t code;  // virtual-key for Down/Up; the byte for Char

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
  void Sleep(std::uint32_t ms) override { clock_.AdvanceMs(ms); }
  void BeginTyping() override { ++typingRuns_; }

  // Plants the lookup answer for one character.
  void SetLookup(unsigned char ch, std::uint16_t answer) { planted_[ch] = answer; }
  // Whether characters without a key can be typed by other means.
  void SetCanTypeOtherwise(bool can) { canTypeOtherwise_ = can; }

  const std::vector<KeyRecord>& Events() const { return events_; }
  void Clear() { events_.clear(); }
  int TypingRuns() const { return typingRuns_; }
  // The text the recorded events would produce under the US layout (modifiers applied).
  std::string TypedText() const;

 private:
  VirtualClock& clock_;
  std::map<unsigned char, std::uint16_t> planted_;
  std::vector<KeyRecord> events_;
  bool canTypeOtherwise_ = false;
  int typingRuns_ = 0;
};

}  // namespace tolvane::sim
