// The main dialog: owner of all run-time state (serial channel, settings file, settings in
// force, the nine control models, the tray icon record) and home of every message handler.
// Toolkit-neutral: a DialogHost supplies the window, the platform services everything else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/dialog_host.h"
#include "app/dialog_services.h"
#include "app/notify_icon_data.h"
#include "app/save_status.h"
#include "common/ids.h"
#include "common/scanner_settings.h"
#include "platform/timer_api.h"
#include "settings/control_models.h"
#include "settings/ini_file.h"
#include "settings/settings_format.h"
#include "supervisor/engine.h"

namespace tolvane {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CTolvaneDlg : public TimerSink {
 public:
  CTolvaneDlg(DialogHost& host, DialogServices services);
  ~CTolvaneDlg() override;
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
  void OnTimer(unsigned id) override;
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
  // The outcome of every save: a failure (which file, the system's reason) goes into the tip
  // and to the host, with one notification per new reason; the settings in force stay.
  void OnSaveResult(bool saved);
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
  const ScannerSettings& Settings() const { return m_engine.Settings(); }
  const std::string& IniPath() const { return m_iniPath; }
  const NotifyIconData& Nid() const { return m_nid; }
  int RestoreOnClick() const { return m_bRestoreOnClick; }
  const CBlueSerialCom& Serial() const { return m_engine.Serial(); }
  const char* GatheredText() const { return m_engine.Supervisor().GatheredText(); }
  const std::optional<SaveFailure>& LastSaveFailure() const { return m_saveFailure; }
  // The port list's index in force: the selection, or the last selected item while the
  // list has none.
  int PortInForce();

 private:
  SettingsControls Controls();
  // Names the port list's Bluetooth ports after their devices, as the last probe saw them.
  void UpdatePortLabels();
  // Shows the notification kept for the icon, once the icon is there to show it.
  void ShowPendingNotification();
  // Puts the connection's tip, with a save failure in front, into the icon record.
  void UpdateTip();

  struct Notification {
    std::string title;
    std::string text;
  };

  DialogHost& host_;
  DialogServices services_;

  int m_bRestoreOnClick = 1;
  int m_bTrayIconShown = 0;
  NotifyIconData m_nid;
  // The serial channel, the settings in force, the receive buffers and the keyboard layout.
  Engine m_engine;
  CINIFile m_iniFile;
  std::string m_iniPath;
  // The pauses and the control keys the settings file holds: what every save writes,
  // whatever is in force.
  Pacing m_filePacing;
  ControlKeys m_fileControlKeys = ControlKeys::Guard;
  Shaping m_fileShaping;
  CheckBoxModel m_btnFilterLf;
  CheckBoxModel m_btnCutTerm;
  CheckBoxModel m_btnFeedback;
  ComboBoxModel m_cbBarTerm;
  ComboBoxModel m_cbTimes2;
  ComboBoxModel m_cbTimes1;
  ComboBoxModel m_cbTermi2;
  ComboBoxModel m_cbTermi1;
  ComboBoxModel m_cbComPort;
  std::map<int, std::string> m_portLabels;
  IconHandle m_hIcon = 0;
  // The refusal last notified (reset by a connection or another port), and a notification
  // waiting for the icon.
  std::optional<ConnectionStatus> m_notified;
  std::optional<Notification> m_pendingNotification;
  // The tip of the connection status alone, the failure of the last save (none once a save
  // works again), and its notification while it waits for the icon.
  std::string m_connectionTip;
  std::optional<SaveFailure> m_saveFailure;
  // Why the settings file could not be read at start; while set, nothing is saved.
  std::optional<OsError> m_unreadableFile;
  std::optional<Notification> m_pendingSaveNotification;
  std::optional<Notification> m_pendingTypingNotification;
};

}  // namespace tolvane
