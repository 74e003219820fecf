// A stand-in for the user32, kernel32 and advapi32 calls of the Windows keyboard: what Wine
// cannot show (another program's window in front and its layout, Caps Lock set by the user, a
// secure desktop, an elevated window, SendInput refusing keys) and exactly which events reach
// the system. One fake system per test process; Reset() before each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32_keyboard_calls.h"

namespace tolvane::fake {

const HKL kOwnLayout = reinterpret_cast<HKL>(0x04090409);    // en-US
const HKL kOtherLayout = reinterpret_cast<HKL>(0x04070407);  // de-DE

// A process that owns a window, as OpenProcess and its token answer for it.
struct Process {
  std::uint32_t level = SECURITY_MANDATORY_MEDIUM_RID;
  std::wstring path = L"C:\\Program Files\\Target\\target.exe";
  DWORD openError = 0;   // OpenProcess fails with it
  DWORD tokenError = 0;  // OpenProcessToken fails with it
  DWORD levelError = 0;  // GetTokenInformation fails with it
};

struct System {
  HWND foreground = nullptr;
  DWORD foregroundThread = 0;
  DWORD foregroundPid = 0;
  bool capsOn = false;
  // Every event SendInput inserted, as "key 41 down" or "unicode 00E9 up".
  std::vector<std::string> events;
  // How many more events SendInput inserts before it refuses (-1: no end), and the error it
  // leaves then (0: none, as for a window of a higher level).
  int insertBudget = -1;
  DWORD refusalError = 0;
  // The refusal passes at once: the next call inserts everything again.
  bool refusalPasses = false;
  // The input desktop.
  DWORD desktopOpenError = 0;
  DWORD desktopNameError = 0;
  std::wstring desktopName = L"Default";
  // The desktop of this program's thread.
  std::wstring ownDesktopName = L"Default";
  // This program and the others.
  Process own;
  std::map<DWORD, Process> processes;
  // Handles given out and not closed yet.
  int openHandles = 0;
  DWORD lastError = 0;

  // Puts a window of process `pid` in front.
  void Front(DWORD pid, Process process) {
    foreground = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10000 + pid));
    foregroundThread = pid + 1;
    foregroundPid = pid;
    processes[pid] = std::move(process);
  }
};

inline System sys;

inline void Reset() {
  sys = System{};
}

inline char Hex(int v) {
  return "0123456789ABCDEF"[v & 0xF];
}
inline std::string Byte(int v) {
  return std::string{Hex(v >> 4), Hex(v)};
}

inline HWND WINAPI Foreground() {
  return sys.foreground;
}
inline DWORD WINAPI ThreadOf(HWND window, LPDWORD pid) {
  const bool known = window != nullptr && window == sys.foreground;
  if (pid) *pid = known ? sys.foregroundPid : 0;
  return known ? sys.foregroundThread : 0;
}
inline HKL WINAPI Layout(DWORD thread) {
  return thread == 0 ? kOwnLayout : (thread == sys.foregroundThread ? kOtherLayout : nullptr);
}
inline SHORT WINAPI KeyState(int vk) {
  return vk == VK_CAPITAL && sys.capsOn ? 1 : 0;
}
inline SHORT WINAPI Scan(CHAR ch, HKL) {
  if (ch >= 'a' && ch <= 'z') return static_cast<SHORT>(ch - 'a' + 'A');
  if (ch >= 'A' && ch <= 'Z') return static_cast<SHORT>(0x100 | ch);
  if (ch == '\r') return VK_RETURN;
  return -1;
}
// The de layout's keys for the characters the tests use, as VkKeyScanExW answers them; the
// lookup must be asked under the foreground window's layout.
inline SHORT WINAPI ScanW(WCHAR ch, HKL layout) {
  if (ch < 0x80) return Scan(static_cast<CHAR>(ch), layout);
  if (layout != kOtherLayout) return -1;
  if (ch == 0x00FC) return 0xBA;          // ü
  if (ch == 0x00DC) return 0x100 | 0xBA;  // Ü
  return -1;
}
inline UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size) {
  EXPECT_EQ(size, static_cast<int>(sizeof(INPUT)));
  for (UINT i = 0; i < count; ++i) {
    if (sys.insertBudget == 0) {
      sys.lastError = sys.refusalError;
      if (sys.refusalPasses) sys.insertBudget = -1;
      return i;
    }
    if (sys.insertBudget > 0) --sys.insertBudget;
    const KEYBDINPUT& k = inputs[i].ki;
    const bool up = (k.dwFlags & KEYEVENTF_KEYUP) != 0;
    std::string e;
    if (k.dwFlags & KEYEVENTF_UNICODE) {
      e = "unicode " + Byte(k.wScan >> 8) + Byte(k.wScan);
      if (k.wVk != 0) e += " (with a virtual key)";
    } else {
      e = "key " + Byte(k.wVk);
      if (k.wScan != 0) e += " (with a scan code)";
      if (k.wVk == VK_CAPITAL && !up) sys.capsOn = !sys.capsOn;
    }
    e += up ? " up" : " down";
    const DWORD known = KEYEVENTF_KEYUP | KEYEVENTF_UNICODE;
    if (inputs[i].type != INPUT_KEYBOARD || (k.dwFlags & ~known) != 0 || k.dwExtraInfo != 0)
      e += " (unexpected type/flags/extra)";
    sys.events.push_back(e);
  }
  return count;
}
inline DWORD WINAPI LastError() {
  return sys.lastError;
}
inline VOID WINAPI Sleep(DWORD ms) {
  sys.events.push_back("sleep " + std::to_string(ms));
}

const HDESK kDesktop = reinterpret_cast<HDESK>(0x7001);
inline HDESK WINAPI OpenInputDesktop(DWORD, BOOL inherit, ACCESS_MASK) {
  EXPECT_FALSE(inherit);
  if (sys.desktopOpenError != 0) {
    sys.lastError = sys.desktopOpenError;
    return nullptr;
  }
  ++sys.openHandles;
  return kDesktop;
}
const HDESK kOwnDesktop = reinterpret_cast<HDESK>(0x7002);
inline HDESK WINAPI ThreadDesktop(DWORD thread) {
  EXPECT_EQ(thread, ::GetCurrentThreadId());
  return kOwnDesktop;
}
inline BOOL WINAPI UserObjectInformation(HANDLE object, int index, PVOID info, DWORD size,
                                         LPDWORD needed) {
  EXPECT_TRUE(object == kDesktop || object == kOwnDesktop);
  EXPECT_EQ(index, UOI_NAME);
  if (object == kDesktop && sys.desktopNameError != 0) {
    sys.lastError = sys.desktopNameError;
    return FALSE;
  }
  const std::wstring& name = object == kDesktop ? sys.desktopName : sys.ownDesktopName;
  const DWORD bytes = static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t));
  if (needed) *needed = bytes;
  if (size < bytes) {
    sys.lastError = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  std::memcpy(info, name.c_str(), bytes);
  return TRUE;
}
inline BOOL WINAPI CloseDesktop(HDESK desktop) {
  EXPECT_EQ(desktop, kDesktop);
  --sys.openHandles;
  return TRUE;
}

// Process handles are 0x20000 + pid, token handles 0x30000 + pid; this program's token 0x30000.
inline HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  EXPECT_EQ(access, static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION));
  EXPECT_FALSE(inherit);
  const auto it = sys.processes.find(pid);
  if (it == sys.processes.end() || it->second.openError != 0) {
    sys.lastError = it == sys.processes.end() ? ERROR_INVALID_PARAMETER : it->second.openError;
    return nullptr;
  }
  ++sys.openHandles;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x20000 + pid));
}
inline const Process* ProcessOf(HANDLE handle, std::uintptr_t base) {
  if (handle == ::GetCurrentProcess() && base == 0x20000) return &sys.own;
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0x30000) return &sys.own;
  const auto it = sys.processes.find(static_cast<DWORD>(value - base));
  return it == sys.processes.end() ? nullptr : &it->second;
}
inline BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  EXPECT_EQ(access, static_cast<DWORD>(TOKEN_QUERY));
  const Process* p = ProcessOf(process, 0x20000);
  if (p == nullptr || p->tokenError != 0) {
    sys.lastError = p == nullptr ? ERROR_INVALID_HANDLE : p->tokenError;
    return FALSE;
  }
  ++sys.openHandles;
  *token = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(process) - 0x20000 + 0x30000);
  if (p == &sys.own) *token = reinterpret_cast<HANDLE>(0x30000);
  return TRUE;
}
inline BOOL WINAPI TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID info,
                                    DWORD size, PDWORD needed) {
  EXPECT_EQ(kind, TokenIntegrityLevel);
  const Process* p = ProcessOf(token, 0x30000);
  if (p == nullptr || p->levelError != 0) {
    sys.lastError = p == nullptr ? ERROR_INVALID_HANDLE : p->levelError;
    return FALSE;
  }
  // The label as Windows lays it out: the record, then the SID S-1-16-<level> it points to.
  const DWORD sidBytes = ::GetSidLengthRequired(1);
  const DWORD bytes = sizeof(TOKEN_MANDATORY_LABEL) + sidBytes;
  if (needed) *needed = bytes;
  if (size < bytes) {
    sys.lastError = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(info);
  const PSID sid = static_cast<unsigned char*>(info) + sizeof(TOKEN_MANDATORY_LABEL);
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  ::InitializeSid(sid, &authority, 1);
  *::GetSidSubAuthority(sid, 0) = p->level;
  label->Label.Sid = sid;
  label->Label.Attributes = SE_GROUP_INTEGRITY;
  return TRUE;
}
inline BOOL WINAPI ImageName(HANDLE process, DWORD, LPWSTR path, PDWORD size) {
  const Process* p = ProcessOf(process, 0x20000);
  if (p == nullptr || *size <= p->path.size()) return FALSE;
  std::memcpy(path, p->path.c_str(), (p->path.size() + 1) * sizeof(wchar_t));
  *size = static_cast<DWORD>(p->path.size());
  return TRUE;
}
inline BOOL WINAPI CloseHandle(HANDLE) {
  --sys.openHandles;
  return TRUE;
}

inline Win32KeyboardCalls Calls() {
  return {.getForegroundWindow = &Foreground,
          .getWindowThreadProcessId = &ThreadOf,
          .getKeyboardLayout = &Layout,
          .getKeyState = &KeyState,
          .vkKeyScanExA = &Scan,
          .vkKeyScanExW = &ScanW,
          .sendInput = &SendInput,
          .getLastError = &LastError,
          .sleep = &Sleep,
          .openInputDesktop = &OpenInputDesktop,
          .getThreadDesktop = &ThreadDesktop,
          .getUserObjectInformationW = &UserObjectInformation,
          .closeDesktop = &CloseDesktop,
          .openProcess = &OpenProcess,
          .openProcessToken = &OpenProcessToken,
          .getTokenInformation = &TokenInformation,
          .queryFullProcessImageNameW = &ImageName,
          .closeHandle = &CloseHandle};
}

}  // namespace tolvane::fake
