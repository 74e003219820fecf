// GetLastError codes as the user reads them.
#pragma once

#include <string>

namespace tolvane {

// FormatMessage's text for a system error code, in valid UTF-8 without the trailing line
// break; "error <code>" when the system has no text for it.
std::string Win32ErrorText(unsigned long code);

// Text in the system's ANSI code page, converted to UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

}  // namespace tolvane
