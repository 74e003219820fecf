// The ports/COM<n> link that makes the pseudo-terminal a COM port for Tolvane.
#pragma once

#include <string>

namespace tolvane::scanner {

struct LinkOutcome {
  bool ok = false;
  std::string linkPath;
  std::string message;  // why it failed, or a note (a stale link was replaced)
};

// Creates portsDir (and its parents) when missing, then the link COM<port> -> target. An entry
// that already names this port in any letter case is left alone and reported, unless it is a
// link into /dev/pts/ whose terminal is gone: what a simulator killed without its clean-up
// leaves behind.
LinkOutcome CreatePortLink(const std::string& portsDir, int port, const std::string& target);

// Removes the link only while it still points at target, so that an entry someone else put
// there in the meantime survives.
bool RemovePortLink(const std::string& linkPath, const std::string& target);

}  // namespace tolvane::scanner
