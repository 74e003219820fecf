// The application's message box on Windows: MessageBoxW with only an OK button, titled with
// the application's name, owned by the dialog once the host has one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/message_box.h"

namespace tolvane {

class Win32MessageBox : public MessageBoxApi {
 public:
  explicit Win32MessageBox(std::string title) : title_(std::move(title)) {}
  // The window the box belongs to (an HWND); 0 for none.
  void SetOwner(std::uintptr_t window) { owner_ = window; }
  void AfxMessageBox(const std::string& text) override;

 private:
  std::string title_;
  std::uintptr_t owner_ = 0;
};

}  // namespace tolvane
