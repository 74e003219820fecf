// The pseudo-terminal that stands in for the scanner's serial line.
#pragma once

#include <string>

namespace tolvane::scanner {

struct Pty {
  int master = -1;
  std::string slavePath;
};

// A non-blocking master whose slave is in raw mode from the start, so that bytes sent before
// the wedge opens the port reach it unchanged (no CR to LF mapping, no echo).
bool OpenRawPty(Pty& pty, std::string& error);

void ClosePty(Pty& pty);

}  // namespace tolvane::scanner
