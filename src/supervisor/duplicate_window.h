// A scanner that reads the same label twice in a row (a trigger held, a label left under a
// presentation scanner) would type it twice. After a barcode is taken, the same barcode again
// within the user's window is not typed. The window runs on a timer of the loop, so it follows
// the loop's time (virtual in the tests), and a dropped repeat does not extend it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/timer_api.h"

namespace tolvane {

class DuplicateWindow {
 public:
  explicit DuplicateWindow(TimerApi& timers) : timers_(timers) {}

  // Whether `text` is to be typed. windowMs 0: always, and no window is kept.
  bool Admit(std::string_view text, std::uint32_t windowMs);
  // TIMER_DUPLICATE: the window has closed.
  void OnTimer(unsigned id);

  // Why a repeat was not typed, as the drop reporter says it.
  static std::string Reason(std::uint32_t windowMs);

 private:
  TimerApi& timers_;
  std::string last_;
  bool open_ = false;
};

}  // namespace tolvane
