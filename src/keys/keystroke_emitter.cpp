#include "keys/keystroke_emitter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "keys/barcode_guard.h"
#include "keys/key_name_table.h"
#include "keys/utf8_decoder.h"

namespace tolvane {
namespace {

constexpr std::uint16_t kModifierBits[] = {VKS_SHIFT, VKS_CONTROL, VKS_ALT};
constexpr std::uint8_t kModifierKeys[] = {VK_LSHIFT, VK_LCONTROL, VK_RMENU};

// Presses the key of a lookup answer with its modifiers. false when no key makes the
// character: holding all three modifiers around 0xFF would type garbage or fire shortcuts,
// so the caller has the back-end type it another way, or the character is skipped.
bool PressLookedUp(KeyboardApi& keyboard, std::uint16_t scan) {
  if (scan == VKS_NO_KEY) return false;
  const auto vk = static_cast<std::uint8_t>(scan & 0xFF);
  for (int i = 0; i < 3; ++i) {
    if (scan & kModifierBits[i]) keyboard.KeyEvent(kModifierKeys[i], false);
  }
  keyboard.KeyEvent(vk, false);
  keyboard.KeyEvent(vk, true);
  // Released in the order pressed, so that every output gives the same event sequence.
  for (int i = 0; i < 3; ++i) {
    if (scan & kModifierBits[i]) keyboard.KeyEvent(kModifierKeys[i], true);
  }
  return true;
}

// Whether the character made a key event or went in by other means: a character skipped
// altogether takes no pause.
bool TypeChar(KeyboardApi& keyboard, unsigned char ch, Hkl hkl) {
  if (PressLookedUp(keyboard, keyboard.VkKeyScanEx(ch, hkl))) return true;
  return keyboard.TypeCharByOtherMeans(ch);
}

bool TypeUnicodeChar(KeyboardApi& keyboard, char32_t ch, Hkl hkl) {
  // ASCII takes the byte road, so that a UTF-8 barcode's plain characters (control
  // characters and separators included) come out exactly as in any other barcode.
  if (ch < 0x80) return TypeChar(keyboard, static_cast<unsigned char>(ch), hkl);
  if (PressLookedUp(keyboard, keyboard.VkKeyScanUnicode(ch, hkl))) return true;
  return keyboard.TypeUnicodeByOtherMeans(ch);
}

void AddSuffix(std::vector<BarcodeKeys::SuffixKey>& keys, const std::string& name,
               std::int32_t times) {
  if (KeyNameTable::IsNone(name) || times <= 0) return;
  if (const auto vk = KeyNameTable::KeyCode(name)) keys.push_back({*vk, times});
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t kByteOrderMarkChar = 0xFEFF;

// A piece of a UTF-8 text on its own: a rule that cut a sequence in two leaves bytes that are
// no UTF-8, typed then as the characters of their values rather than lost.
std::u32string DecodePiece(std::string_view bytes, bool unicode) {
  if (unicode) {
    if (auto chars = DecodeUtf8(bytes)) return std::move(*chars);
  }
  std::u32string chars;
  chars.reserve(bytes.size());
  for (char c : bytes) chars.push_back(static_cast<unsigned char>(c));
  return chars;
}

}  // namespace

std::optional<std::u32string> BarcodeAsUnicode(std::string_view text, Utf8Mode utf8) {
  if (utf8 == Utf8Mode::Off) return std::nullopt;
  const bool multiByte =
      std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  if (!multiByte) return std::nullopt;
  auto chars = DecodeUtf8(text);
  // Some encoders put a byte-order mark before the text; it marks the encoding and is no
  // character of the barcode.
  if (chars && text.starts_with(kByteOrderMark)) chars->erase(0, 1);
  return chars;
}

BarcodeKeys::BarcodeKeys(const char* text, const ScannerSettings& settings, Hkl hkl, Utf8Mode utf8,
                         bool separatorsAsCharacters, const std::optional<LocalTime>& now)
    : hkl_(hkl), pacing_(settings.pacing) {
  const ShapedBarcode shaped = ShapeBarcode(text, settings.shaping, now);
  // One decision for the whole text, as for a barcode alone: the user's text is read alike.
  std::string allText;
  for (const ShapedPiece& p : shaped) allText += p.bytes;
  unicode_ = BarcodeAsUnicode(allText, utf8).has_value();

  // The barcode's characters are guarded together (an envelope spans them all); the user's
  // text and keys are not.
  std::u32string data;
  std::vector<std::size_t> dataItems;
  for (std::size_t n = 0; n < shaped.size(); ++n) {
    const ShapedPiece& p = shaped[n];
    if (p.kind == ShapedPiece::Kind::Key) {
      items_.push_back({0, p.vk, true});
      continue;
    }
    std::u32string chars = DecodePiece(p.bytes, unicode_);
    if (n == 0 && unicode_ && !chars.empty() && chars.front() == kByteOrderMarkChar)
      chars.erase(0, 1);
    for (char32_t c : chars) {
      if (p.kind == ShapedPiece::Kind::Data) {
        data.push_back(c);
        dataItems.push_back(items_.size());
      }
      items_.push_back({c, 0, false});
    }
  }
  GuardOptions guard;
  guard.controlKeys = settings.controlKeys;
  guard.unicode = unicode_;
  // A complete frame ends in its terminator unless it was cut: no data byte can equal it.
  guard.keptTerminator = settings.cutterm == 0 && !data.empty() && data.back() == settings.barterm;
  guard.terminator = settings.barterm;
  guard.separatorsAsCharacters = separatorsAsCharacters;
  separatorsAsCharacters_ = separatorsAsCharacters && settings.controlKeys == ControlKeys::Guard;
  GuardedText guarded = GuardBarcode(data, guard);
  leftOut_ = std::move(guarded.leftOut);
  std::vector<bool> drop(items_.size(), false);
  for (std::size_t i = 0; i < dataItems.size(); ++i) drop[dataItems[i]] = !guarded.keptAt[i];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!drop[i]) items_[kept++] = items_[i];
  }
  items_.resize(kept);
  for (const Item& item : items_) characters_ += item.key ? 0 : 1;
  AddSuffix(suffix_, settings.termi1, settings.times1);
  AddSuffix(suffix_, settings.termi2, settings.times2);
  // The suffix pause belongs before a suffix key; with none, nothing waits for it.
  suffixPauseDue_ = !suffix_.empty() && pacing_.suffixDelayMs != 0;
}

bool BarcodeKeys::Done() const {
  return nextItem_ == items_.size() && !suffixPauseDue_ && nextSuffix_ == suffix_.size();
}

std::uint32_t BarcodeKeys::Step(KeyboardApi& keyboard) {
  if (nextItem_ < items_.size()) {
    const Item item = items_[nextItem_++];
    if (item.key) {
      keyboard.KeyEvent(item.vk, false);
      keyboard.KeyEvent(item.vk, true);
      return pacing_.keyDelayMs;
    }
    const char32_t ch = item.ch;
    ++charactersDone_;
    bool typed = false;
    if (separatorsAsCharacters_ && IsDataSeparator(ch)) {
      // As the character itself, which no program takes as a shortcut; never its chord.
      typed = keyboard.TypeCharByOtherMeans(static_cast<unsigned char>(ch));
    } else {
      typed = unicode_ ? TypeUnicodeChar(keyboard, ch, hkl_)
                       : TypeChar(keyboard, static_cast<unsigned char>(ch), hkl_);
    }
    return typed ? pacing_.keyDelayMs : 0;
  }
  if (suffixPauseDue_) {
    suffixPauseDue_ = false;
    return pacing_.suffixDelayMs;
  }
  if (nextSuffix_ < suffix_.size()) {
    const std::uint8_t vk = suffix_[nextSuffix_].vk;
    if (++pressesDone_ == suffix_[nextSuffix_].times) {
      ++nextSuffix_;
      pressesDone_ = 0;
    }
    keyboard.KeyEvent(vk, false);
    keyboard.KeyEvent(vk, true);
    return pacing_.keyDelayMs;
  }
  return 0;
}

}  // namespace tolvane
