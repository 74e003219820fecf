#include "platform/win32/win32_keyboard.h"

#include "platform/win32/win32_keyboard_calls.h"

namespace tolvane {

Win32KeyboardCalls Win32KeyboardCalls::System() {
  return {&::GetForegroundWindow,
          &::GetWindowThreadProcessId,
          &::GetKeyboardLayout,
          &::GetKeyState,
          &::VkKeyScanExA,
          &::VkKeyScanExW,
          &::keybd_event,
          &::SendInput,
          &::Sleep};
}

Win32Keyboard::Win32Keyboard() : Win32Keyboard(Win32KeyboardCalls::System()) {}

Win32Keyboard::Win32Keyboard(const Win32KeyboardCalls& calls)
    : calls_(std::make_unique<Win32KeyboardCalls>(calls)) {}

Win32Keyboard::~Win32Keyboard() = default;

Hkl Win32Keyboard::GetKeyboardLayout() {
  // The characters must come out as the receiving window's layout makes them; thread 0 is the
  // program's own thread.
  DWORD thread = 0;
  if (HWND foreground = calls_->getForegroundWindow()) {
    thread = calls_->getWindowThreadProcessId(foreground, nullptr);
  }
  return reinterpret_cast<Hkl>(calls_->getKeyboardLayout(thread));
}

std::uint16_t Win32Keyboard::VkKeyScanEx(unsigned char ch, Hkl layout) {
  return static_cast<std::uint16_t>(
      calls_->vkKeyScanExA(static_cast<CHAR>(ch), reinterpret_cast<HKL>(layout)));
}

void Win32Keyboard::KeyEvent(std::uint8_t vk, bool keyUp) {
  calls_->keybdEvent(vk, 0, keyUp ? KEYEVENTF_KEYUP : 0, 0);
}

bool Win32Keyboard::TypeCharByOtherMeans(unsigned char ch) {
  // The byte is text in the system's ANSI code page, as the scanner's bytes are read.
  const char byte = static_cast<char>(ch);
  wchar_t unit = 0;
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) != 1 || unit == 0) {
    return false;
  }
  return TypeUnicodeByOtherMeans(unit);
}

std::uint16_t Win32Keyboard::VkKeyScanUnicode(char32_t ch, Hkl layout) {
  // No key makes a character outside the 16-bit plane: the lookup takes one UTF-16 unit.
  if (ch > 0xFFFF) return VKS_NO_KEY;
  return static_cast<std::uint16_t>(
      calls_->vkKeyScanExW(static_cast<WCHAR>(ch), reinterpret_cast<HKL>(layout)));
}

bool Win32Keyboard::TypeUnicodeByOtherMeans(char32_t ch) {
  // A character past U+FFFF goes as its surrogate pair, each unit pressed and released in
  // turn: the window receives the two halves as consecutive WM_CHAR messages.
  wchar_t units[2] = {static_cast<wchar_t>(ch), 0};
  UINT count = 1;
  if (ch > 0xFFFF) {
    const char32_t v = ch - 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    count = 2;
  }
  INPUT inputs[4] = {};
  for (UINT i = 0; i < 2 * count; ++i) {
    INPUT& input = inputs[i];
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = 0;
    input.ki.wScan = units[i / 2];
    input.ki.dwFlags = KEYEVENTF_UNICODE | (i % 2 ? KEYEVENTF_KEYUP : 0);
  }
  return calls_->sendInput(2 * count, inputs, sizeof(INPUT)) == 2 * count;
}

void Win32Keyboard::Sleep(std::uint32_t ms) {
  calls_->sleep(ms);
}

void Win32Keyboard::PressAndRelease(std::uint8_t vk) {
  calls_->keybdEvent(vk, 0, 0, 0);
  calls_->keybdEvent(vk, 0, KEYEVENTF_KEYUP, 0);
}

TypingGate Win32Keyboard::BeginTyping() {
  capsCleared_ = (calls_->getKeyState(VK_CAPITAL) & 1) != 0;
  if (capsCleared_) PressAndRelease(VK_CAPITAL);
  return TypingGate::Open();
}

void Win32Keyboard::EndTyping() {
  // One more toggle gives the user's state back; a {CAPSLOCK} suffix key typed meanwhile has
  // toggled it once, which then stays applied to the user's own state.
  if (capsCleared_) PressAndRelease(VK_CAPITAL);
  capsCleared_ = false;
}

}  // namespace tolvane
