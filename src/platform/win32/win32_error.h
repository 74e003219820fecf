// GetLastError codes as the user reads them.
#pragma once

#include <string>

namespace tolvane {

// FormatMessage's text for a system error code, in valid UTF-8 without the trailing line
// break; "error <code>" when the system has no text for it.
std::string Win32ErrorText(unsigned long code);

// Text in the system's ANSI code page, converted to UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

// Paths are UTF-8 inside the program and UTF-16 at the system's wide calls, so a user name or a
// folder outside the ANSI code page still names the right file.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

}  // namespace tolvane
