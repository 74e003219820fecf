#include "platform/win32/win32_exe_path.h"

#include <cstring>
#include <string>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"
// After <windows.h>: the known-folder ids and SHGetKnownFolderPath.
#include <knownfolders.h>
#include <shlobj.h>

namespace tolvane {

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  // The API and not %LOCALAPPDATA%: the environment can be missing or stale (a service, a
  // program started by another user's shell), the known folder follows the user's profile.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) folder = WideToUtf8(path);
  ::CoTaskMemFree(path);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
    return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\' ||
         path[folder.size()] == L'/';
}

}  // namespace

int Win32ExePath::ModuleFileName(char* buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = '\0';
  // Long paths: up to the system's limit for the wide call.
  std::wstring wide(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
  if (n == 0 || n >= wide.size()) return 0;
  wide.resize(n);
  const std::string utf8 = WideToUtf8(wide);
  std::size_t length = utf8.size();
  if (length > static_cast<std::size_t>(size - 1)) {
    length = static_cast<std::size_t>(size - 1);
    // Never end inside a character: back up over continuation bytes to a lead byte.
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, utf8.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::string Win32ExePath::GetUserConfigHome() {
  return KnownFolder(FOLDERID_LocalAppData);
}

std::string Win32ExePath::GetUserSettingsFolder() {
  const std::string home = GetUserConfigHome();
  return home.empty() ? home : home + "\\Tolvane";
}

bool Win32ExePath::IsInstalledProgramFolder(const std::string& folder) {
  const std::wstring path = Utf8ToWide(folder);
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
    if (StartsWithFolder(path, Utf8ToWide(KnownFolder(id)))) return true;
  }
  return false;
}

}  // namespace tolvane
