/*
 * Records key events with their virtual time instead of typing them. Lookups turn a character into
 * a key code, with VKS_SHIFT where needed, from planted answers or the US table; TypedText() goes
 * the other way, replaying the record through the inverse of that table. pressed_ follows the keys
 * still down, so that ReleasePressed() can add their key-ups, even after a countdown has lost the
 * output.
 */
#include "platform/sim/recorder_keyboard.h"

#include <cstring>

#include "platform/control_chars.h"

namespace tolvane::sim {
namespace {

struct OemKey {
  std::uint8_t vk;
  char plain;
  char shifted;
};

// Keys of the US layout other than letters and digits.
constexpr OemKey kOemKeys[] = {
    {0x20, ' ', 0},   {0xBA, ';', ':'},  {0xBB, '=', '+'}, {0xBC, ',', '<'},
    {0xBD, '-', '_'}, {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'},
    {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};
// The index is the digit that shares the key: '%' stands at 5, so it is Shift with '5'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

// The lead byte carries the top bits and each later byte six more: 0xE9 becomes C3 A9, 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  auto put = [&out](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F)), put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::uint16_t UsLayoutLookup(unsigned char ch) {
  if (IsControlChar(ch)) return ControlCharLookup(ch);
  // A letter's key code is its capital's ASCII code: 'a' gives 0x41, 'A' the same with VKS_SHIFT.
  if (ch >= 'a' && ch <= 'z') return static_cast<std::uint16_t>(ch - 'a' + 'A');
  if (ch >= 'A' && ch <= 'Z') return static_cast<std::uint16_t>(VKS_SHIFT | ch);
  if (ch >= '0' && ch <= '9') return ch;
  for (int d = 0; d < 10; ++d) {
    if (kShiftedDigits[d] == static_cast<char>(ch))
      return static_cast<std::uint16_t>(VKS_SHIFT | ('0' + d));
  }
  for (const auto& key : kOemKeys) {
    if (key.plain == static_cast<char>(ch)) return key.vk;
    if (key.shifted != 0 && key.shifted == static_cast<char>(ch)) {
      return static_cast<std::uint16_t>(VKS_SHIFT | key.vk);
    }
  }
  return VKS_NO_KEY;
}

std::uint16_t RecorderKeyboard::VkKeyScanEx(unsigned char ch, Hkl /*layout*/) {
  auto it = planted_.find(ch);
  return it != planted_.end() ? it->second : UsLayoutLookup(ch);
}

void RecorderKeyboard::KeyEvent(std::uint8_t vk, bool keyUp) {
  if (lost_) return;
  events_.push_back(KeyRecord{clock_.NowUs(), keyUp ? KeyRecord::Up : KeyRecord::Down, vk});
  pressed_.Note(vk, keyUp);
  // After LoseAfter(2) the second event is still recorded, then the output is lost. lost_ is set
  // before the gate closes, so key events sent from inside the gate's listener are dropped
  // already.
  if (loseAfter_ > 0 && --loseAfter_ == 0) {
    lost_ = true;
    SetGate(TypingGate::Closed(kLostReason));
  }
}

// Writes to events_ directly, because KeyEvent() drops everything once lost_ is set.
void RecorderKeyboard::ReleasePressed() {
  ++releaseCalls_;
  // A lost link still takes this last word, as a real output's device or connection would
  // take the key-ups it can.
  for (unsigned vk : pressed_.TakeAll())
    events_.push_back(KeyRecord{clock_.NowUs(), KeyRecord::Up, vk});
}

bool RecorderKeyboard::TypeCharByOtherMeans(unsigned char ch) {
  if (!canTypeOtherwise_) return false;
  events_.push_back(KeyRecord{clock_.NowUs(), KeyRecord::Char, ch});
  return true;
}

std::uint16_t RecorderKeyboard::VkKeyScanUnicode(char32_t ch, Hkl layout) {
  // ASCII is answered from planted_, so an answer given to SetUnicodeLookup() below 0x80 is not
  // looked at.
  if (ch < 0x80) return VkKeyScanEx(static_cast<unsigned char>(ch), layout);
  auto it = plantedUnicode_.find(ch);
  return it != plantedUnicode_.end() ? it->second : VKS_NO_KEY;
}

bool RecorderKeyboard::TypeUnicodeByOtherMeans(char32_t ch) {
  if (!canTypeOtherwise_) return false;
  events_.push_back(KeyRecord{clock_.NowUs(), KeyRecord::Unicode, ch});
  return true;
}

std::string RecorderKeyboard::TypedText() const {
  // Inverse of the US lookup, built once.
  static const auto inverse = [] {
    // Built from UsLayoutLookup() alone: planted answers do not change how the record is read
    // back.
    std::map<std::uint16_t, char> m;
    for (int c = 0x20; c < 0x7F; ++c)
      m.emplace(UsLayoutLookup(static_cast<unsigned char>(c)), static_cast<char>(c));
    m[0x0D] = '\r';
    m[0x09] = '\t';
    return m;
  }();
  std::string text;
  bool shift = false;
  for (const auto& e : events_) {
    if (e.kind == KeyRecord::Char) {
      text.push_back(static_cast<char>(e.code));
    } else if (e.kind == KeyRecord::Unicode) {
      AppendUtf8(text, e.code);
    } else if (e.code == VK_LSHIFT) {
      // Only the left Shift key counts as a modifier here. While it is down, 0x31 reads as '!',
      // otherwise as '1'; a code without an entry adds no text.
      shift = e.kind == KeyRecord::Down;
    } else if (e.kind == KeyRecord::Down) {
      auto it = inverse.find(static_cast<std::uint16_t>((shift ? VKS_SHIFT : 0) | e.code));
      if (it != inverse.end()) text.push_back(it->second);
    }
  }
  return text;
}

}  // namespace tolvane::sim
