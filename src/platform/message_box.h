// The application's message box: one text with only an OK button, titled with the
// application's name (taken from the executable's file name). The dialog host shows it in a
// window; a host without a window writes it to stderr.
#pragma once

#include <string>

namespace tolvane {

class MessageBoxApi {
 public:
  virtual ~MessageBoxApi() = default;
  // Returns once the user has dismissed the message (at once for a host without a window).
  virtual void AfxMessageBox(const std::string& text) = 0;
};

}  // namespace tolvane
