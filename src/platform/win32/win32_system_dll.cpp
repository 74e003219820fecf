#include "platform/win32/win32_system_dll.h"

#include "platform/win32/win32_error.h"

namespace tolvane {

HMODULE LoadSystemDll(const wchar_t* name, std::string& failure) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr) return module;
  DWORD error = ::GetLastError();
  // Windows 7 without KB2533623 knows no search flags and calls them a bad parameter; the
  // full path into System32 loads the same file, and its own imports from there.
  if (error == ERROR_INVALID_PARAMETER) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      const std::wstring path = std::wstring(folder, length) + L"\\" + name;
      module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (module != nullptr) return module;
    }
    error = ::GetLastError();
  }
  failure = "LoadLibraryExW " + WideToUtf8(name) + ": " + Win32ErrorText(error);
  return nullptr;
}

void LoadLibrariesFromSystem32Only() {
  // Looked up, not imported: a static import of it would keep the program from starting on
  // a Windows 7 that lacks it.
  using SetDefault = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDefault>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set != nullptr) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace tolvane
