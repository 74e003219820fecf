#include "supervisor/duplicate_window.h"

#include "common/ids.h"

namespace tolvane {

bool DuplicateWindow::Admit(std::string_view text, std::uint32_t windowMs) {
  if (open_ && windowMs != 0 && text == last_) return false;
  if (open_) timers_.KillTimer(TIMER_DUPLICATE);
  open_ = false;
  if (windowMs == 0) return true;
  last_.assign(text);
  // Without its timer the window would never close: then no barcode is held back at all.
  open_ = timers_.SetTimer(TIMER_DUPLICATE, windowMs);
  return true;
}

void DuplicateWindow::OnTimer(unsigned id) {
  if (id != TIMER_DUPLICATE) return;
  timers_.KillTimer(TIMER_DUPLICATE);
  open_ = false;
}

std::string DuplicateWindow::Reason(std::uint32_t windowMs) {
  return "the same barcode again within " + std::to_string(windowMs) + " ms";
}

}  // namespace tolvane
