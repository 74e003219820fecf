// The message box of a host without a window: "<application name>: <text>" on stderr.
#pragma once

#include <string>

#include "platform/message_box.h"

namespace tolvane {

class StderrMessageBox : public MessageBoxApi {
 public:
  explicit StderrMessageBox(std::string title) : title_(std::move(title)) {}
  void AfxMessageBox(const std::string& text) override;

 private:
  std::string title_;
};

}  // namespace tolvane
