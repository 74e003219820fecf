#include "platform/win32/win32_message_box.h"

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"

namespace tolvane {

void Win32MessageBox::AfxMessageBox(const std::string& text) {
  // An OK box without an icon of its own gets the exclamation mark, as the class library's
  // application message box does.
  // The title is the executable's name, which may hold characters outside the ANSI code page.
  ::MessageBoxW(reinterpret_cast<HWND>(owner_), Utf8ToWide(text).c_str(),
                Utf8ToWide(title_).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace tolvane
