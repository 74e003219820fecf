// The user32 calls behind the Windows keyboard back-end. The program uses the system's own;
// tests put in their own where Wine cannot show the real behaviour (it ignores the layout
// handle and has no foreground window of another program).
#pragma once

#include "platform/win32/win32_api.h"

namespace tolvane {

struct Win32KeyboardCalls {
  HWND(WINAPI* getForegroundWindow)();
  DWORD(WINAPI* getWindowThreadProcessId)(HWND, LPDWORD);
  HKL(WINAPI* getKeyboardLayout)(DWORD);
  SHORT(WINAPI* getKeyState)(int);
  SHORT(WINAPI* vkKeyScanExA)(CHAR, HKL);
  SHORT(WINAPI* vkKeyScanExW)(WCHAR, HKL);
  VOID(WINAPI* keybdEvent)(BYTE, BYTE, DWORD, ULONG_PTR);
  UINT(WINAPI* sendInput)(UINT, LPINPUT, int);
  VOID(WINAPI* sleep)(DWORD);

  static Win32KeyboardCalls System();
};

}  // namespace tolvane
