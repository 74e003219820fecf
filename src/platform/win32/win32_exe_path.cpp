#include "platform/win32/win32_exe_path.h"

#include "platform/win32/win32_api.h"

namespace tolvane {

int Win32ExePath::ModuleFileName(char* buffer, int size) {
  if (size <= 0) return 0;
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  if (n == 0) {
    buffer[0] = '\0';
    return 0;
  }
  // A path that does not fit comes back cut, and Windows XP left it unterminated.
  if (n >= static_cast<DWORD>(size)) {
    buffer[size - 1] = '\0';
    return size - 1;
  }
  return static_cast<int>(n);
}

}  // namespace tolvane
