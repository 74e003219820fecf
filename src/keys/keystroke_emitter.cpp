#include "keys/keystroke_emitter.h"

#include <algorithm>
#include <string>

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

void TypeChar(KeyboardApi& keyboard, unsigned char ch, Hkl hkl) {
  if (!PressLookedUp(keyboard, keyboard.VkKeyScanEx(ch, hkl))) keyboard.TypeCharByOtherMeans(ch);
}

void TypeUnicodeChar(KeyboardApi& keyboard, char32_t ch, Hkl hkl) {
  // ASCII takes the byte road, so that a UTF-8 barcode's plain characters (control
  // characters and separators included) come out exactly as in any other barcode.
  if (ch < 0x80) return TypeChar(keyboard, static_cast<unsigned char>(ch), hkl);
  if (!PressLookedUp(keyboard, keyboard.VkKeyScanUnicode(ch, hkl))) {
    keyboard.TypeUnicodeByOtherMeans(ch);
  }
}

void TypeSuffix(KeyboardApi& keyboard, const std::string& name, std::int32_t times) {
  if (KeyNameTable::IsNone(name)) return;
  for (std::int32_t i = 0; i < times; ++i) {
    if (auto vk = KeyNameTable::KeyCode(name)) {
      keyboard.KeyEvent(*vk, false);
      keyboard.KeyEvent(*vk, true);
    }
  }
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

TypingGate TypeBarcode(const char* text, const ScannerSettings& settings, KeyboardApi& keyboard,
                       CBlueSerialCom& serial, Hkl& hkl, Utf8Mode utf8,
                       const SessionStateApi* session) {
  hkl = keyboard.GetKeyboardLayout();
  // Decided before the pause so that nothing but the pause and the gate precede the feedback
  // byte.
  const std::optional<std::u32string> unicode = BarcodeAsUnicode(text, utf8);
  keyboard.Sleep(TYPE_PAUSE_BEFORE_MS);
  // The session first: a locked screen's password box must get no key, whatever the output.
  if (session && session->Current() != SessionBlock::None)
    return TypingGate::Closed(SessionBlockReason(session->Current()));
  TypingGate gate = keyboard.BeginTyping();
  if (!gate.open) return gate;
  if (settings.feedback) serial.WriteBytes(&FEEDBACK_BYTE, 1);
  if (unicode) {
    for (char32_t ch : *unicode) TypeUnicodeChar(keyboard, ch, hkl);
  } else {
    for (const char* p = text; *p != '\0'; ++p)
      TypeChar(keyboard, static_cast<unsigned char>(*p), hkl);
  }
  TypeSuffix(keyboard, settings.termi1, settings.times1);
  TypeSuffix(keyboard, settings.termi2, settings.times2);
  // A barcode the output had to cut keeps its feedback byte but counts as not typed, with
  // nothing left held down.
  const TypingGate delivered = keyboard.KeysDelivered();
  if (!delivered.open) keyboard.ReleasePressed();
  keyboard.EndTyping();
  keyboard.Sleep(TYPE_PAUSE_AFTER_MS);
  return delivered.open ? gate : delivered;
}

}  // namespace tolvane
