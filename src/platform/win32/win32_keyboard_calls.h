// The system calls behind the Windows keyboard back-end. The program uses the system's own;
// tests put in their own where Wine cannot show the real behaviour (it ignores the layout
// handle, has no foreground window of another program, no secure desktop, no elevated window,
// and never refuses SendInput).
#pragma once

#include "platform/win32/win32_api.h"

namespace tolvane {

struct Win32KeyboardCalls {
  // The window in front and its layout.
  HWND(WINAPI* getForegroundWindow)();
  DWORD(WINAPI* getWindowThreadProcessId)(HWND, LPDWORD);
  HKL(WINAPI* getKeyboardLayout)(DWORD);
  SHORT(WINAPI* getKeyState)(int);
  SHORT(WINAPI* vkKeyScanExA)(CHAR, HKL);
  SHORT(WINAPI* vkKeyScanExW)(WCHAR, HKL);
  // Every key event; the error of a call that inserted fewer events than given.
  UINT(WINAPI* sendInput)(UINT, LPINPUT, int);
  DWORD(WINAPI* getLastError)();
  VOID(WINAPI* sleep)(DWORD);
  // The desktop that takes input now, and the one this program's windows are on.
  HDESK(WINAPI* openInputDesktop)(DWORD, BOOL, ACCESS_MASK);
  HDESK(WINAPI* getThreadDesktop)(DWORD);
  BOOL(WINAPI* getUserObjectInformationW)(HANDLE, int, PVOID, DWORD, LPDWORD);
  BOOL(WINAPI* closeDesktop)(HDESK);
  // The integrity level and name of a process (the one in front, and this one).
  HANDLE(WINAPI* openProcess)(DWORD, BOOL, DWORD);
  BOOL(WINAPI* openProcessToken)(HANDLE, DWORD, PHANDLE);
  BOOL(WINAPI* getTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
  BOOL(WINAPI* queryFullProcessImageNameW)(HANDLE, DWORD, LPWSTR, PDWORD);
  BOOL(WINAPI* closeHandle)(HANDLE);

  static Win32KeyboardCalls System();
};

}  // namespace tolvane
