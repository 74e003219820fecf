// Typing rate of the Windows keyboard back-end into a real EDIT control: N barcodes of LEN
// characters through the emitter, each with its Enter, with the fixed pauses left out. Each
// barcode waits until the previous one is in the field (Wine drops key events once several
// thousand wait in a queue, which no scanner comes near); the clock stops once the field
// holds every character.
// Usage: type_driver N LEN (the end-to-end test's target window must be running).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys/keystroke_emitter.h"
#include "platform/win32/win32_keyboard.h"
#include "platform/win32/win32_serial.h"

// clang-format off
#include "platform/win32/win32_api.h"
// clang-format on

namespace {

using namespace tolvane;

// The back-end as it is, minus the emitter's pauses: what is measured is the typing.
class NoPauseKeyboard : public KeyboardApi {
 public:
  explicit NoPauseKeyboard(KeyboardApi& inner) : inner_(inner) {}
  Hkl GetKeyboardLayout() override { return inner_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override {
    return inner_.VkKeyScanEx(ch, layout);
  }
  void KeyEvent(std::uint8_t vk, bool keyUp) override { inner_.KeyEvent(vk, keyUp); }
  bool TypeCharByOtherMeans(unsigned char ch) override { return inner_.TypeCharByOtherMeans(ch); }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override {
    return inner_.VkKeyScanUnicode(ch, layout);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override { return inner_.TypeUnicodeByOtherMeans(ch); }
  void Sleep(std::uint32_t) override {}
  TypingGate BeginTyping() override { return inner_.BeginTyping(); }
  void EndTyping() override { inner_.EndTyping(); }

 private:
  KeyboardApi& inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: type_driver N LEN\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int length = std::atoi(argv[2]);
  const HWND target = FindWindowW(L"TolvaneE2eTarget", nullptr);
  const HWND edit = target ? GetDlgItem(target, 100) : nullptr;
  if (!edit) {
    std::printf("type_driver: no target window\n");
    return 1;
  }
  SetForegroundWindow(target);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  Sleep(300);

  Win32Keyboard backEnd;
  NoPauseKeyboard keyboard(backEnd);
  Win32Serial serial;
  Win32DeviceNames names;
  CBlueSerialCom channel(serial, &names);
  ScannerSettings settings;
  settings.termi1 = "{ENTER}";
  settings.times1 = 1;
  settings.termi2 = "{NONE}";
  settings.times2 = 1;
  settings.feedback = 0;
  // Letters of both cases, digits and shifted symbols, as barcodes carry them.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./@";
  Hkl hkl = 0;
  // Every line: the characters and the CR LF its Enter makes.
  const LRESULT perBarcode = length + 2;
  LRESULT got = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(120);
  for (int i = 0; i < count; ++i) {
    std::string barcode;
    for (int k = 0; k < length; ++k)
      barcode += alphabet[static_cast<std::size_t>(i * 7 + k * 13) % alphabet.size()];
    TypeBarcode(barcode.c_str(), settings, keyboard, channel, hkl);
    while ((got = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0)) < perBarcode * (i + 1) &&
           std::chrono::steady_clock::now() < limit)
      Sleep(1);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const LRESULT want = perBarcode * count;
  std::printf(
      "typing: %d barcodes x %d chars: %ld of %ld characters in the field after %.2f s: "
      "%.0f chars/s, %.1f barcodes/s\n",
      count, length, static_cast<long>(got), static_cast<long>(want), seconds,
      static_cast<double>(got) / seconds, count / seconds);
  return got == want ? 0 : 1;
}
