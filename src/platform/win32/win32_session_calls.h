// The wtsapi32 calls behind the session notifications. The program uses the system's own,
// looked up in System32's wtsapi32.dll (not a KnownDLL, so never imported); tests put in their
// own to see a refused registration, which Wine never gives.
#pragma once

#include <string>

#include "platform/win32/win32_api.h"

namespace tolvane {

struct Win32SessionCalls {
  BOOL(WINAPI* registerNotification)(HWND, DWORD);
  BOOL(WINAPI* unregisterNotification)(HWND);
  DWORD(WINAPI* getLastError)();
  // Why the calls are missing (null): the DLL or a function could not be loaded.
  std::string loadFailure;

  static Win32SessionCalls System();
};

}  // namespace tolvane
