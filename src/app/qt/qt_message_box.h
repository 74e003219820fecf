// The application's message box in a window: the text, an OK button, the program's name as
// title.
#pragma once

#include "platform/message_box.h"

namespace tolvane {

class QtMessageBox : public MessageBoxApi {
 public:
  void AfxMessageBox(const std::string& text) override;
};

}  // namespace tolvane
