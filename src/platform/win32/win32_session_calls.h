// The wtsapi32 calls behind the session notifications. The program uses the system's own;
// tests put in their own to see a refused registration, which Wine never gives.
#pragma once

#include "platform/win32/win32_api.h"

namespace tolvane {

struct Win32SessionCalls {
  BOOL(WINAPI* registerNotification)(HWND, DWORD);
  BOOL(WINAPI* unregisterNotification)(HWND);
  DWORD(WINAPI* getLastError)();

  static Win32SessionCalls System();
};

}  // namespace tolvane
