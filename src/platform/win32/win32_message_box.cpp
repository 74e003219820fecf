#include "platform/win32/win32_message_box.h"

#include "platform/win32/win32_api.h"

namespace tolvane {

void Win32MessageBox::AfxMessageBox(const std::string& text) {
  // An OK box without an icon of its own gets the exclamation mark, as the class library's
  // application message box does.
  ::MessageBoxA(reinterpret_cast<HWND>(owner_), text.c_str(), title_.c_str(),
                MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace tolvane
