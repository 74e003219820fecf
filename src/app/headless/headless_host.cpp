/*
 * Runs the dialog's life cycle without a window: create, initialise, loop on timers, destroy.
 */
#include "app/headless/headless_host.h"

#include <cstdio>

#include "app/tolvane_dlg.h"

namespace tolvane {

int HeadlessHost::DoModal(CTolvaneDlg& dialog) {
  if (dialog.OnCreate(0) == -1) return -1;
  dialog.OnInitDialog();
  // EndDialog may already have been called during OnInitDialog; then the loop is never entered.
  const bool ok = ended_ || timers_.Run(dialog, stopFd_);
  // Timers stop before OnDestroy, also when the loop failed.
  for (unsigned id : {TIMER_PORT_WATCH, TIMER_RECEIVE, TIMER_AUTO_HIDE}) timers_.KillTimer(id);
  dialog.OnDestroy();
  if (!ok) return -1;
  return ended_ ? result_ : IDCANCEL;
}

void HeadlessHost::ShowConnectionStatus(const std::string& line) {
  std::fprintf(stderr, "tolvane: %s\n", line.c_str());
  std::fflush(stderr);
}

void HeadlessHost::EndDialog(int result) {
  ended_ = true;
  result_ = result;
}

}  // namespace tolvane
