// Where the application's notices go: every line the user is to see about the connection,
// barcodes not typed, the settings file and bad setting values. Whoever shows them (the
// window's status line and tray, or standard error without a window) subscribes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "supervisor/connection_status.h"

namespace tolvane {

enum class NoticeKind {
  Connection,     // a change of the connection status; `status` is set
  Typing,         // barcodes not typed: the first of a reason, the count at its end, a cut
  BadSetting,     // a value of the settings file that could not be used
  SaveFailed,     // a save failed for a new reason (or the file could not be read at start)
  SaveRecovered,  // saving works again after a failure
};

struct Notice {
  NoticeKind kind;
  // One line for a status label or standard error.
  std::string line;
  // The status the line was made from (Connection only; valid during the call).
  const ConnectionStatus* status = nullptr;
};

class NoticeQueue {
 public:
  using Observer = std::function<void(const Notice&)>;

  // Returns a token for Unsubscribe. Observers are told in the order they subscribed.
  int Subscribe(Observer observer);
  void Unsubscribe(int token);
  // Tells every observer, at once: a notice is news only when it happens.
  void Post(const Notice& notice);

 private:
  std::vector<std::pair<int, Observer>> observers_;
  int next_ = 1;
};

}  // namespace tolvane
