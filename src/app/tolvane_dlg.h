// The main dialog: owner of all run-time state (serial channel, settings file, settings in
// force, the nine control models, the tray icon record) and home of every message handler.
// Toolkit-neutral: a DialogHost supplies the window, the platform services everything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/dialog_host.h"
#include "app/dialog_services.h"
#include "app/notify_icon_data.h"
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
  // The port list's index in force: the selection, or the last selected item while the
  // list has none.
  int PortInForce();

 private:
  SettingsControls Controls();
  // Shows the notification kept for the icon, once the icon is there to show it.
  void ShowPendingNotification();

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
  CheckBoxModel m_btnFilterLf;
  CheckBoxModel m_btnCutTerm;
  CheckBoxModel m_btnFeedback;
  ComboBoxModel m_cbBarTerm;
  ComboBoxModel m_cbTimes2;
  ComboBoxModel m_cbTimes1;
  ComboBoxModel m_cbTermi2;
  ComboBoxModel m_cbTermi1;
  ComboBoxModel m_cbComPort;
  IconHandle m_hIcon = 0;
  // The refusal last notified (reset by a connection or another port), and a notification
  // waiting for the icon.
  std::optional<ConnectionStatus> m_notified;
  std::optional<Notification> m_pendingNotification;
};

}  // namespace tolvane
