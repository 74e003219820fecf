#include "keys/keystroke_emitter.h"

#include <string>

#include "keys/key_name_table.h"

namespace tolvane {
namespace {

constexpr std::uint16_t kModifierBits[] = {VKS_SHIFT, VKS_CONTROL, VKS_ALT};
constexpr std::uint8_t kModifierKeys[] = {VK_LSHIFT, VK_LCONTROL, VK_RMENU};

void TypeChar(KeyboardApi& keyboard, unsigned char ch, Hkl hkl) {
  const std::uint16_t scan = keyboard.VkKeyScanEx(ch, hkl);
  if (scan == VKS_NO_KEY) {
    // No key makes it: holding all three modifiers around 0xFF would type garbage or fire
    // shortcuts, so the back-end types it another way or the character is skipped.
    keyboard.TypeCharByOtherMeans(ch);
    return;
  }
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

}  // namespace

void TypeBarcode(const char* text, const ScannerSettings& settings, KeyboardApi& keyboard,
                 CBlueSerialCom& serial, Hkl& hkl) {
  hkl = keyboard.GetKeyboardLayout();
  keyboard.Sleep(TYPE_PAUSE_BEFORE_MS);
  if (settings.feedback) serial.WriteBytes(&FEEDBACK_BYTE, 1);
  keyboard.BeginTyping();
  for (const char* p = text; *p != '\0'; ++p)
    TypeChar(keyboard, static_cast<unsigned char>(*p), hkl);
  TypeSuffix(keyboard, settings.termi1, settings.times1);
  TypeSuffix(keyboard, settings.termi2, settings.times2);
  keyboard.EndTyping();
  keyboard.Sleep(TYPE_PAUSE_AFTER_MS);
}

}  // namespace tolvane
