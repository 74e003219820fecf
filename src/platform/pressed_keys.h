// The keys an output has pressed and not yet released, so that a barcode cut between two
// events can release them: a Shift or AltGr left down would change the user's own typing.
#pragma once

#include <algorithm>
#include <vector>

namespace tolvane {

class PressedKeys {
 public:
  void Note(unsigned code, bool up) {
    const auto at = std::find(down_.begin(), down_.end(), code);
    if (up) {
      if (at != down_.end()) down_.erase(at);
    } else if (at == down_.end()) {
      down_.push_back(code);
    }
  }
  // The keys still down, last pressed first (a character's key before its modifiers), and
  // forgets them.
  std::vector<unsigned> TakeAll() {
    std::vector<unsigned> keys(down_.rbegin(), down_.rend());
    down_.clear();
    return keys;
  }
  bool Empty() const { return down_.empty(); }

 private:
  std::vector<unsigned> down_;
};

}  // namespace tolvane
