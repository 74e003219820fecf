// The Qt host of the main dialog (Linux): the window with the template's 19 controls, the
// tray icon and the timers. It mirrors the dialog's control models into widgets and reports
// only user actions back; changes the program makes never reach OnSettingChanged.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QSystemTrayIcon>
#include <map>
#include <optional>

#include "app/qt/qt_timers.h"
#include "app/tolvane_app.h"
#include "platform/desktop_notification.h"

class QComboBox;
class QCheckBox;
class QPushButton;
class QPainter;

namespace tolvane {

class CTolvaneDlg;

class QtDialogHost : public QDialog, public ModalDialogHost {
 public:
  explicit QtDialogHost(QtTimers& timers);
  ~QtDialogHost() override;

  // ModalDialogHost: Start, run until EndDialog, Finish.
  int DoModal(CTolvaneDlg& dialog) override;
  // The parts of DoModal, for tests that drive the window themselves. Start returns false
  // when the creation failed.
  bool Start(CTolvaneDlg& dialog);
  void Finish();
  bool Ended() const { return ended_; }
  int Result() const { return result_; }

  // The control with a template id (1000-1009), or null.
  QWidget* Control(int id) const;
  QSystemTrayIcon& Tray() { return tray_; }
  // Shown once (a tray notification, else the desktop's notification service and the window)
  // and kept in the tray tip: the keystrokes miss native windows, and how to fix it.
  void SetOutputWarning(const std::string& warning) { outputWarning_ = warning; }
  // Tests decide whether a notification area exists; otherwise the desktop says.
  void OverrideNotificationArea(std::optional<bool> available) { trayOverride_ = available; }
  // Per-axis dialog base units of the dialog's font.
  int BaseUnitX() const { return baseX_; }
  int BaseUnitY() const { return baseY_; }
  // What the host received for each icon slot (tests).
  IconHandle BigIcon() const { return bigIcon_; }
  IconHandle SmallIcon() const { return smallIcon_; }

  // DialogHost
  WindowHandle Window() const override;
  void ShowWindow(ShowCommand command) override;
  bool IsIconic() const override;
  void SetWindowIcon(bool big, IconHandle icon) override;
  void BindComboBox(int id, ComboBoxModel& model) override;
  void BindCheckBox(int id, CheckBoxModel& model) override;
  IconHandle LoadIcon(int resourceId) override;
  bool NotifyIcon(NotifyMessage message, const NotifyIconData& data) override;
  void ShowTrayNotification(const std::string& title, const std::string& text) override;
  // Standard error, and the desktop's notifications when no icon can carry the dialog's.
  void ShowTypingNotice(const std::string& line) override;
  bool HasNotificationArea() const override;
  Point GetCursorPos() const override;
  Point ClientToScreen(Point point) const override;
  Size GetClientSize() const override;
  Size GetIconSize() const override;
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, IconHandle icon) override;
  void DefaultPaint() override;
  void DefaultSysCommand(unsigned command, long lParam) override;
  void EndDialog(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void accept() override;
  void reject() override;

 private:
  void BuildControls();
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  static void MirrorCombo(QComboBox& combo, const ComboBoxModel& model);
  // The icon and the tip of the record.
  void ApplyIconRecord(const NotifyIconData& data);
  void ShowOutputWarning();

  QtTimers& timers_;
  CTolvaneDlg* dialog_ = nullptr;
  std::map<int, QWidget*> controls_;
  QPushButton* hideButton_ = nullptr;
  QSystemTrayIcon tray_;
  unsigned trayId_ = 0;
  QIcon icon_;
  QEventLoop loop_;
  QPainter* painter_ = nullptr;
  std::optional<bool> trayOverride_;
  DesktopNotifier notifier_;
  std::string outputWarning_;
  bool outputWarned_ = false;
  int baseX_ = 0;
  int baseY_ = 0;
  IconHandle bigIcon_ = 0;
  IconHandle smallIcon_ = 0;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace tolvane
