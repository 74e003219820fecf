/*
 * Converts text between the ANSI code page, UTF-8 and UTF-16, and builds readable error lines from
 * it. Each conversion calls the system twice, first without a buffer to learn the size, then to
 * fill one of that size. An empty result stands for empty input as well as for a failed
 * conversion, so callers cannot tell the two apart.
 */
#include "platform/win32/win32_error.h"

#include <vector>

#include "platform/win32/win32_api.h"

namespace tolvane {

// No direct conversion exists, so the text goes through UTF-16.
std::string AnsiToUtf8(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int size = static_cast<int>(ansi.size());
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  if (wide <= 0) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(wide));
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, text.data(), wide);
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
  return text;
}

std::string WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::string Win32ErrorText(unsigned long code) {
  char* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own allocation in the pointer, which LocalFree must
  // release. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
  // passed for them.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied.",
  // which fits inside a longer line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return AnsiToUtf8(text);
}

}  // namespace tolvane
