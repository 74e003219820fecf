// Whether the user's session can take keys now. The system says so through signals (logind,
// the desktop's screen saver, Windows' session notifications); nothing here asks per barcode.
#pragma once

#include <functional>

namespace tolvane {

enum class SessionBlock {
  None,          // keys may be typed
  Locking,       // a lock was asked for and is not confirmed yet (a couple of seconds at most)
  Locked,        // the lock screen is up: keys would go into its password box
  OtherSession,  // another session is in front of the seat (a user switch, a remote disconnect)
  Asleep,        // the computer is going to sleep, or has not woken up yet
};

// Why barcodes are not typed during a block, fit for the user; empty for None.
inline const char* SessionBlockReason(SessionBlock block) {
  switch (block) {
    case SessionBlock::None:
      return "";
    case SessionBlock::Locking:
    case SessionBlock::Locked:
      return "the screen is locked";
    case SessionBlock::OtherSession:
      return "another user's session is in front";
    case SessionBlock::Asleep:
      return "the computer is going to sleep";
  }
  return "";
}

class SessionStateApi {
 public:
  virtual ~SessionStateApi() = default;
  virtual SessionBlock Current() const = 0;
  // One listener, told of each change of Current() on the loop's thread (a Locking that runs
  // out unconfirmed is seen at the next look, not told).
  virtual void SetListener(std::function<void(SessionBlock now)> changed) = 0;
};

}  // namespace tolvane
