// The host with no window and no tray (kiosks, services): the dialog's logic runs as it
// would behind a window, its timers on a poll() loop, until the stop descriptor is readable.
#pragma once

#include "app/tolvane_app.h"
#include "platform/posix/timers/posix_timer_loop.h"

namespace tolvane {

class HeadlessHost : public ModalDialogHost {
 public:
  // stopFd: readable when the program is to end (a signalfd for SIGINT and SIGTERM).
  HeadlessHost(PosixTimerLoop& timers, int stopFd) : timers_(timers), stopFd_(stopFd) {}

  // Returns IDCANCEL once stopped, -1 when the loop failed.
  int DoModal(CTolvaneDlg& dialog) override;

  WindowHandle Window() const override { return kWindow; }
  void ShowWindow(ShowCommand) override {}
  bool IsIconic() const override { return false; }
  void SetWindowIcon(bool, IconHandle) override {}
  void BindComboBox(int, ComboBoxModel&) override {}
  void BindCheckBox(int, CheckBoxModel&) override {}
  IconHandle LoadIcon(int resourceId) override { return static_cast<IconHandle>(resourceId); }
  bool NotifyIcon(NotifyMessage, const NotifyIconData&) override { return false; }
  bool HasNotificationArea() const override { return false; }
  // One line on standard error per change: journal-friendly, no time stamp of its own.
  void ShowConnectionStatus(const std::string& line) override;
  Point GetCursorPos() const override { return {}; }
  Point ClientToScreen(Point point) const override { return point; }
  Size GetClientSize() const override { return {}; }
  Size GetIconSize() const override { return {}; }
  void EraseIconBackground() override {}
  void DrawIcon(int, int, IconHandle) override {}
  void DefaultPaint() override {}
  void DefaultSysCommand(unsigned, long) override {}
  void EndDialog(int result) override;

 private:
  // Stands for the window that a windowed host would have.
  static constexpr WindowHandle kWindow = 1;
  PosixTimerLoop& timers_;
  int stopFd_;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace tolvane
