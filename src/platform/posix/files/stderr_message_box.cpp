/*
 * Prints a message to stderr behind the title and flushes it straight away.
 */
#include "platform/posix/files/stderr_message_box.h"

#include <cstdio>

namespace tolvane {

void StderrMessageBox::AfxMessageBox(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace tolvane
