// The advapi32 and kernel32 calls that read this program's elevation. The program uses the
// system's own; tests put in their own, since a test cannot make its own process elevated.
#pragma once

#include "platform/win32/win32_api.h"

namespace tolvane {

struct Win32ElevationCalls {
  BOOL(WINAPI* openProcessToken)(HANDLE, DWORD, PHANDLE);
  BOOL(WINAPI* getTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
  BOOL(WINAPI* closeHandle)(HANDLE);
  DWORD(WINAPI* getLastError)();

  static Win32ElevationCalls System();
};

}  // namespace tolvane
