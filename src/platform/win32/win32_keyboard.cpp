#include "platform/win32/win32_keyboard.h"

#include <algorithm>

#include "platform/win32/win32_elevation.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_key_target.h"
#include "platform/win32/win32_keyboard_calls.h"

namespace tolvane {
namespace {

INPUT VirtualKey(std::uint16_t vk, bool keyUp) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = keyUp ? KEYEVENTF_KEYUP : 0;
  return input;
}

INPUT UnicodeKey(std::uint16_t unit, bool keyUp) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = unit;
  input.ki.dwFlags = KEYEVENTF_UNICODE | (keyUp ? KEYEVENTF_KEYUP : 0);
  return input;
}

// Why SendInput inserted fewer events than given. Windows gives no error when it drops keys
// meant for a window of a higher integrity level.
std::string Refused(DWORD error) {
  if (error != 0)
    return "Windows refused Tolvane's keys (SendInput: " + Win32ErrorText(error) + ")";
  return std::string(
             "Windows refused Tolvane's keys without a reason (a window that runs as "
             "administrator takes no keys from programs that do not; ") +
         kElevatedWindowWay + ")";
}

}  // namespace

Win32KeyboardCalls Win32KeyboardCalls::System() {
  return {.getForegroundWindow = &::GetForegroundWindow,
          .getWindowThreadProcessId = &::GetWindowThreadProcessId,
          .getKeyboardLayout = &::GetKeyboardLayout,
          .getKeyState = &::GetKeyState,
          .vkKeyScanExA = &::VkKeyScanExA,
          .vkKeyScanExW = &::VkKeyScanExW,
          .sendInput = &::SendInput,
          .getLastError = &::GetLastError,
          .sleep = &::Sleep,
          .openInputDesktop = &::OpenInputDesktop,
          .getThreadDesktop = &::GetThreadDesktop,
          .getUserObjectInformationW = &::GetUserObjectInformationW,
          .closeDesktop = &::CloseDesktop,
          .openProcess = &::OpenProcess,
          .openProcessToken = &::OpenProcessToken,
          .getTokenInformation = &::GetTokenInformation,
          .queryFullProcessImageNameW = &::QueryFullProcessImageNameW,
          .closeHandle = &::CloseHandle};
}

Win32Keyboard::Win32Keyboard() : Win32Keyboard(Win32KeyboardCalls::System()) {}

Win32Keyboard::Win32Keyboard(const Win32KeyboardCalls& calls)
    : calls_(std::make_unique<Win32KeyboardCalls>(calls)),
      target_(std::make_unique<Win32KeyTarget>(*calls_)) {}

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

unsigned Win32Keyboard::Insert(tagINPUT* inputs, unsigned count) {
  // A count of 0 with an error left over from an earlier call would name the wrong reason.
  ::SetLastError(0);
  const UINT inserted = calls_->sendInput(count, inputs, sizeof(INPUT));
  for (UINT i = 0; i < inserted && i < count; ++i) {
    const KEYBDINPUT& k = inputs[i].ki;
    const HeldKey key = (k.dwFlags & KEYEVENTF_UNICODE) ? HeldKey{0, k.wScan} : HeldKey{k.wVk, 0};
    const auto it = std::find(held_.begin(), held_.end(), key);
    if (k.dwFlags & KEYEVENTF_KEYUP) {
      if (it != held_.end()) held_.erase(it);
    } else if (it == held_.end()) {
      held_.push_back(key);
    }
  }
  return inserted;
}

void Win32Keyboard::Send(tagINPUT* inputs, unsigned count) {
  if (cut_) return;
  if (Insert(inputs, count) >= count) return;
  cut_ = Refused(calls_->getLastError());
  ReleasePressed();
}

void Win32Keyboard::ReleasePressed() {
  // Last pressed first, as a hand lets go. A release the system refuses stays held, to be
  // tried again before the next barcode.
  while (!held_.empty()) {
    const HeldKey key = held_.back();
    INPUT up = key.vk != 0 ? VirtualKey(key.vk, true) : UnicodeKey(key.unit, true);
    if (Insert(&up, 1) != 1) return;
  }
}

void Win32Keyboard::KeyEvent(std::uint8_t vk, bool keyUp) {
  INPUT input = VirtualKey(vk, keyUp);
  Send(&input, 1);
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
  for (UINT i = 0; i < 2 * count; ++i) inputs[i] = UnicodeKey(units[i / 2], i % 2 != 0);
  // A cut barcode's character counts as handled: the emitter has no other means to try.
  Send(inputs, 2 * count);
  return true;
}

bool Win32Keyboard::ToggleCapsLock() {
  // The lock changes at the press: a press that went in has toggled it, released or not.
  INPUT toggle[2] = {VirtualKey(VK_CAPITAL, false), VirtualKey(VK_CAPITAL, true)};
  const unsigned inserted = Insert(toggle, 2);
  if (inserted < 2) {
    if (!cut_) cut_ = Refused(calls_->getLastError());
    ReleasePressed();
  }
  return inserted >= 1;
}

TypingGate Win32Keyboard::TypingAllowed() {
  return target_->Check();
}

TypingGate Win32Keyboard::BeginTyping() {
  // Keys a refused release left down come up before anything new is pressed.
  ReleasePressed();
  TypingGate gate = TypingAllowed();
  if (!gate.open) return gate;
  cut_.reset();
  capsCleared_ = (calls_->getKeyState(VK_CAPITAL) & 1) != 0 && ToggleCapsLock();
  if (cut_) {
    // Not one key of the barcode has gone: it is dropped before its feedback byte.
    EndTyping();
    return TypingGate::Closed(*cut_);
  }
  return gate;
}

TypingGate Win32Keyboard::KeysDelivered() {
  return cut_ ? TypingGate::Closed(*cut_) : TypingGate::Open();
}

void Win32Keyboard::EndTyping() {
  // One more toggle gives the user's state back; a {CAPSLOCK} suffix key typed meanwhile has
  // toggled it once, which then stays applied to the user's own state. After a cut it is
  // tried all the same: the refusal may have passed.
  if (capsCleared_) ToggleCapsLock();
  capsCleared_ = false;
}

}  // namespace tolvane
