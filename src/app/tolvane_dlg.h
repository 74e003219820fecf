// The main dialog: the window over the application object. Binds the window's controls to the
// application's settings, shows its notices on the status line and in the tray, and owns the
// tray icon record; home of every message handler. Toolkit-neutral: a DialogHost supplies the
// window.
#pragma once

#include <optional>
#include <string>

#include "app/dialog_host.h"
#include "app/notify_icon_data.h"
#include "app/save_status.h"
#include "app/tolvane_app.h"
#include "common/ids.h"
#include "common/scanner_settings.h"

namespace tolvane {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CTolvaneDlg {
 public:
  CTolvaneDlg(DialogHost& host, CTolvaneApp& app);
  virtual ~CTolvaneDlg();
  CTolvaneDlg(const CTolvaneDlg&) = delete;
  CTolvaneDlg& operator=(const CTolvaneDlg&) = delete;

  // --- dialog ------------------------------------------------------------------------------
  void DoDataExchange();
  bool OnInitDialog();
  int ApplyAndSave();
  void OnSettingChanged();
  // The standard commands raised by Enter, Esc and the close box: both end the dialog.
  void OnOK();
  void OnCancel();
  // The system is ending the session, or an installer asked the program to close (Windows'
  // ENDSESSION_CLOSEAPP): the process may be ended as soon as this returns, so the icon goes
  // and the port is let go here, and then the dialog ends.
  void OnEndSession();

  // --- message map -------------------------------------------------------------------------
  void OnPaint();
  IconHandle OnQueryDragIcon() const { return m_hIcon; }
  void OnDestroy();
  // defaultResult: what the default processing of the creation gave (0, or -1 on failure).
  int OnCreate(int defaultResult);
  void OnSysCommand(unsigned command, long lParam);
  void OnHide();
  long OnTrayNotify(unsigned long wParam, long lParam);
  // A change of the connection status: into the tray tip (at once while the icon is shown,
  // else when it comes back), to the host, and one notification for a reason the user can
  // fix.
  void OnStatusChanged(const ConnectionStatus& status);
  // A change in the outcome of the saves: a failure (which file, the system's reason) goes
  // into the tip and to the host, with one notification per new reason; the settings in force
  // stay. A recovery takes it out again.
  void OnSaveNotice(const Notice& notice);
  // A line about barcodes not typed (the first of a reason, the count at its end): to the
  // host, as a notification, and into the tip while barcodes are being dropped.
  void OnTypingNotice(const std::string& line);

  // --- tray ----------------------------------------------------------------------------------
  void SetTrayIcon(int resourceId);
  void AddTrayIcon();
  int RemoveTrayIcon();
  int IsTrayIconShown() const { return m_bTrayIconShown; }
  void SetRestoreOnClick(int value) { m_bRestoreOnClick = value; }
  // The shell's notification area was (re)created, for example after the shell restarted:
  // every icon it showed is gone, whatever m_bTrayIconShown says.
  void OnTaskbarCreated(bool windowVisible);

  virtual void OnTrayLButtonDown(int x, int y);
  virtual void OnTrayLButtonDblClk(int x, int y);
  virtual void OnTrayRButtonDown(int x, int y);
  virtual void OnTrayRButtonDblClk(int x, int y);
  virtual void OnTrayMouseMove(int x, int y);

  // --- observation (hosts, tests, diagnostics) -----------------------------------------------
  CTolvaneApp& App() { return app_; }
  const ScannerSettings& Settings() const { return app_.Core().Settings(); }
  const std::string& IniPath() const { return app_.Store().IniPath(); }
  const NotifyIconData& Nid() const { return m_nid; }
  int RestoreOnClick() const { return m_bRestoreOnClick; }
  const CBlueSerialCom& Serial() const { return app_.Core().Serial(); }
  const char* GatheredText() const { return app_.Core().Supervisor().GatheredText(); }
  const std::optional<SaveFailure>& LastSaveFailure() const {
    return app_.Store().LastSaveFailure();
  }
  int PortInForce() { return app_.PortInForce(); }

 private:
  void OnNotice(const Notice& notice);
  // Shows the notification kept for the icon, once the icon is there to show it.
  void ShowPendingNotification();
  // Puts the connection's tip, with a save failure in front, into the icon record.
  void UpdateTip();

  struct Notification {
    std::string title;
    std::string text;
  };

  DialogHost& host_;
  CTolvaneApp& app_;
  int m_noticeToken = 0;

  int m_bRestoreOnClick = 1;
  int m_bTrayIconShown = 0;
  NotifyIconData m_nid;
  IconHandle m_hIcon = 0;
  // The refusal last notified (reset by a connection or another port), and a notification
  // waiting for the icon.
  std::optional<ConnectionStatus> m_notified;
  std::optional<Notification> m_pendingNotification;
  // The tip of the connection status alone, and the notification of the last save failure
  // while it waits for the icon.
  std::string m_connectionTip;
  std::optional<Notification> m_pendingSaveNotification;
  std::optional<Notification> m_pendingTypingNotification;
};

}  // namespace tolvane
