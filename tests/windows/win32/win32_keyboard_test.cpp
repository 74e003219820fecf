// The Windows keyboard back-end with its user32 calls replaced: what Wine cannot show (the
// foreground window of another program and its layout, Caps Lock set by the user) and exactly
// which events reach the system.
#include "platform/win32/win32_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/keystroke_emitter.h"
#include "platform/sim/sim_serial.h"
#include "platform/win32/win32_keyboard_calls.h"

namespace tolvane {
namespace {

// What the fake system holds and what reached it.
struct FakeSystem {
  HWND foreground = nullptr;
  DWORD foregroundThread = 0;
  bool capsOn = false;
  std::vector<std::string> events;
};
FakeSystem sys;

const HKL kOwnLayout = reinterpret_cast<HKL>(0x04090409);    // en-US
const HKL kOtherLayout = reinterpret_cast<HKL>(0x04070407);  // de-DE

HWND WINAPI FakeForeground() {
  return sys.foreground;
}
DWORD WINAPI FakeThreadOf(HWND window, LPDWORD) {
  return window == sys.foreground ? sys.foregroundThread : 0;
}
HKL WINAPI FakeLayout(DWORD thread) {
  return thread == 0 ? kOwnLayout : (thread == sys.foregroundThread ? kOtherLayout : nullptr);
}
SHORT WINAPI FakeKeyState(int vk) {
  return vk == VK_CAPITAL && sys.capsOn ? 1 : 0;
}
SHORT WINAPI FakeScan(CHAR ch, HKL) {
  if (ch >= 'a' && ch <= 'z') return static_cast<SHORT>(ch - 'a' + 'A');
  if (ch >= 'A' && ch <= 'Z') return static_cast<SHORT>(0x100 | ch);
  return -1;
}
// The de layout's keys for the characters the tests use, as VkKeyScanExW answers them; the
// lookup must be asked under the foreground window's layout.
SHORT WINAPI FakeScanW(WCHAR ch, HKL layout) {
  if (ch < 0x80) return FakeScan(static_cast<CHAR>(ch), layout);
  if (layout != kOtherLayout) return -1;
  if (ch == 0x00FC) return 0xBA;          // ü
  if (ch == 0x00DC) return 0x100 | 0xBA;  // Ü
  return -1;
}
char Hex(int v) {
  return "0123456789ABCDEF"[v & 0xF];
}
std::string Byte(int v) {
  return std::string{Hex(v >> 4), Hex(v)};
}
VOID WINAPI FakeKeybd(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra) {
  std::string e = "key " + Byte(vk) + ((flags & KEYEVENTF_KEYUP) ? " up" : " down");
  if (scan != 0 || extra != 0 || (flags & ~static_cast<DWORD>(KEYEVENTF_KEYUP)) != 0) {
    e += " (unexpected scan/flags/extra)";
  }
  if (vk == VK_CAPITAL && (flags & KEYEVENTF_KEYUP)) sys.capsOn = !sys.capsOn;
  sys.events.push_back(e);
}
UINT WINAPI FakeSendInput(UINT count, LPINPUT inputs, int size) {
  EXPECT_EQ(size, static_cast<int>(sizeof(INPUT)));
  for (UINT i = 0; i < count; ++i) {
    const KEYBDINPUT& k = inputs[i].ki;
    std::string e = "unicode " + Byte(k.wScan >> 8) + Byte(k.wScan);
    e += (k.dwFlags & KEYEVENTF_KEYUP) ? " up" : " down";
    if (inputs[i].type != INPUT_KEYBOARD || k.wVk != 0 || !(k.dwFlags & KEYEVENTF_UNICODE)) {
      e += " (not a unicode key event)";
    }
    sys.events.push_back(e);
  }
  return count;
}
VOID WINAPI FakeSleep(DWORD ms) {
  sys.events.push_back("sleep " + std::to_string(ms));
}

Win32KeyboardCalls FakeCalls() {
  return {&FakeForeground, &FakeThreadOf, &FakeLayout,    &FakeKeyState, &FakeScan,
          &FakeScanW,      &FakeKeybd,    &FakeSendInput, &FakeSleep};
}

class Win32KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { sys = FakeSystem{}; }

  std::vector<std::string> Type(const char* text) {
    Win32Keyboard keyboard(FakeCalls());
    sim::VirtualClock clock;
    sim::SimSerial serial(clock);
    CBlueSerialCom channel(serial);
    ScannerSettings settings;
    settings.feedback = 0;
    Hkl hkl = 0;
    TypeBarcode(text, settings, keyboard, channel, hkl);
    return sys.events;
  }
};

TEST_F(Win32KeyboardTest, LayoutIsTheForegroundWindowsElseTheProgramsOwn) {
  Win32Keyboard keyboard(FakeCalls());
  EXPECT_EQ(keyboard.GetKeyboardLayout(), reinterpret_cast<Hkl>(kOwnLayout));
  sys.foreground = reinterpret_cast<HWND>(0x1234);
  sys.foregroundThread = 77;
  EXPECT_EQ(keyboard.GetKeyboardLayout(), reinterpret_cast<Hkl>(kOtherLayout));
  // A window whose thread cannot be had (gone meanwhile) falls back to the own thread.
  sys.foregroundThread = 0;
  EXPECT_EQ(keyboard.GetKeyboardLayout(), reinterpret_cast<Hkl>(kOwnLayout));
}

TEST_F(Win32KeyboardTest, CapsLockIsSetAsideForTheBarcodeOnly) {
  struct Case {
    const char* name;
    bool capsOn;
    std::vector<std::string> events;
  };
  const std::vector<std::string> ab = {"key A0 down", "key 41 down", "key 41 up",   "key A0 up",
                                       "key 42 down", "key 42 up",   "key 0D down", "key 0D up"};
  std::vector<std::string> withCaps = {"key 14 down", "key 14 up"};
  withCaps.insert(withCaps.end(), ab.begin(), ab.end());
  withCaps.insert(withCaps.end(), {"key 14 down", "key 14 up"});
  const Case cases[] = {{"caps off", false, ab}, {"caps on", true, withCaps}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sys.capsOn = c.capsOn;
    std::vector<std::string> want = {"sleep 200"};
    want.insert(want.end(), c.events.begin(), c.events.end());
    want.push_back("sleep 300");
    EXPECT_EQ(Type("Ab"), want);
    EXPECT_EQ(sys.capsOn, c.capsOn);
  }
}

TEST_F(Win32KeyboardTest, CharacterWithoutKeyIsTypedAsUnicodeNeverWithAllModifiers) {
  // The byte is read in the system's ANSI code page; é is U+00E9 in every Latin one.
  const char text[] = {'b', static_cast<char>(0xE9), 'b', 0};
  wchar_t unit = 0;
  ASSERT_EQ(::MultiByteToWideChar(CP_ACP, 0, &text[1], 1, &unit, 1), 1);
  const std::string code = Byte(unit >> 8) + Byte(unit);
  EXPECT_EQ(Type(text), (std::vector<std::string>{
                            "sleep 200", "key 42 down", "key 42 up", "unicode " + code + " down",
                            "unicode " + code + " up", "key 42 down", "key 42 up", "key 0D down",
                            "key 0D up", "sleep 300"}));
}

TEST_F(Win32KeyboardTest, Utf8BarcodeGoesThroughTheWideLookupElseAsUnicodeUnits) {
  sys.foreground = reinterpret_cast<HWND>(0x1234);
  sys.foregroundThread = 77;
  // "Üü東😀": two characters of the de layout's keys, one no key makes, and one past U+FFFF
  // that goes as its surrogate pair.
  EXPECT_EQ(
      Type("\xC3\x9C\xC3\xBC\xE6\x9D\xB1\xF0\x9F\x98\x80"),
      (std::vector<std::string>{"sleep 200", "key A0 down", "key BA down", "key BA up", "key A0 up",
                                "key BA down", "key BA up", "unicode 6771 down", "unicode 6771 up",
                                "unicode D83D down", "unicode D83D up", "unicode DE00 down",
                                "unicode DE00 up", "key 0D down", "key 0D up", "sleep 300"}));
}

}  // namespace
}  // namespace tolvane
