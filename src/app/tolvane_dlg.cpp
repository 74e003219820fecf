#include "app/tolvane_dlg.h"

#include <cstdlib>
#include <string>

#include "settings/settings_format.h"

namespace tolvane {

CTolvaneDlg::CTolvaneDlg(DialogHost& host, DialogServices services)
    : host_(host),
      services_(std::move(services)),
      m_engine(
          services_.serial, services_.deviceNames, services_.keyboard, services_.timers,
          [this] {
            Engine::Hooks hooks;
            hooks.selectedPort = [this] { return PortInForce(); };
            hooks.hide = [this] { OnHide(); };
            hooks.statusChanged = [this](const ConnectionStatus& s) { OnStatusChanged(s); };
            hooks.typingNotice = [this](const std::string& l) { OnTypingNotice(l); };
            return hooks;
          }(),
          services_.session),
      m_iniFile(services_.files, services_.messageBox) {
  m_hIcon = host_.LoadIcon(IDR_MAINFRAME);
  m_engine.SetUtf8Mode(services_.utf8);
  m_engine.SetClock(services_.clock);
}

CTolvaneDlg::~CTolvaneDlg() = default;

void CTolvaneDlg::DoDataExchange() {
  host_.BindCheckBox(IDC_FILTERLF, m_btnFilterLf);
  host_.BindCheckBox(IDC_CUTTERM, m_btnCutTerm);
  host_.BindCheckBox(IDC_FEEDBACK, m_btnFeedback);
  host_.BindComboBox(IDC_BARTERM, m_cbBarTerm);
  host_.BindComboBox(IDC_TIMES2, m_cbTimes2);
  host_.BindComboBox(IDC_TIMES1, m_cbTimes1);
  host_.BindComboBox(IDC_TERMI2, m_cbTermi2);
  host_.BindComboBox(IDC_TERMI1, m_cbTermi1);
  host_.BindComboBox(IDC_COM_PORT, m_cbComPort);
}

SettingsControls CTolvaneDlg::Controls() {
  return SettingsControls{m_cbComPort, m_cbTermi1,   m_cbTermi2,    m_cbTimes1,   m_cbTimes2,
                          m_cbBarTerm, m_btnCutTerm, m_btnFilterLf, m_btnFeedback};
}

bool CTolvaneDlg::OnInitDialog() {
  DoDataExchange();
  host_.SetWindowIcon(true, m_hIcon);
  host_.SetWindowIcon(false, m_hIcon);
  SettingsControls controls = Controls();
  FillSettingsControls(controls);
  m_iniPath = services_.buildIniPath ? services_.buildIniPath() : std::string();
  PacingFromFile pacing;
  // A file that is there but could not be read whole is never saved over in this run
  // (m_iniFile refuses it); the status says so instead of a plain failed save.
  if (LoadSettings(m_iniFile, m_iniPath, controls, &pacing) == LoadOutcome::kUnreadable)
    m_unreadableFile = m_iniFile.ReadError();
  m_filePacing = pacing.values;
  m_fileControlKeys = pacing.controlKeys;
  m_fileShaping = pacing.shaping;
  // Said as the lines about typing are: on the status line and as a notification.
  for (const std::string& problem : pacing.problems) OnTypingNotice(problem);
  ApplyAndSave();
  SetTrayIcon(IDR_MAINFRAME);
  if (!m_engine.Start()) {
    // Without the port watch the program would sit there and never connect.
    services_.messageBox.AfxMessageBox("Cannot start the timers that watch the port.");
    host_.EndDialog(-1);
  }
  return true;
}

int CTolvaneDlg::PortInForce() {
  const int sel = m_cbComPort.GetCurSel();
  if (sel >= 0) return sel;
  // No selection (text typed into the list's edit field): the port last selected stays in
  // force, and comName still names it.
  return std::atoi(m_engine.Settings().comName.c_str() + 3);
}

int CTolvaneDlg::ApplyAndSave() {
  const std::string portBefore = m_engine.Settings().comName;
  const std::string text = ApplySettingsControls(Controls(), m_engine.Settings(), m_filePacing,
                                                 m_fileControlKeys, m_fileShaping);
  m_engine.Settings().pacing = services_.pacing.Over(m_filePacing);
  m_engine.Settings().controlKeys = services_.controlKeys.value_or(m_fileControlKeys);
  m_engine.Settings().shaping = services_.shaping.Over(m_fileShaping);
  // Another port: its refusals are news again.
  if (m_engine.Settings().comName != portBefore) m_notified.reset();
  const int saved = SaveSettingsText(m_iniFile, m_iniPath, text);
  OnSaveResult(saved != 0);
  return saved;
}

void CTolvaneDlg::OnSettingChanged() {
  ApplyAndSave();
}

void CTolvaneDlg::OnOK() {
  host_.EndDialog(IDOK);
}

void CTolvaneDlg::OnCancel() {
  host_.EndDialog(IDCANCEL);
}

void CTolvaneDlg::OnEndSession() {
  m_engine.Stop();
  for (unsigned id : {TIMER_PORT_WATCH, TIMER_RECEIVE, TIMER_AUTO_HIDE, TIMER_TYPING})
    services_.timers.KillTimer(id);
  RemoveTrayIcon();
  if (m_engine.Connected()) m_engine.Serial().Close();
  host_.EndDialog(IDCANCEL);
}

void CTolvaneDlg::OnTimer(unsigned id) {
  m_engine.OnTimer(id);
  if (id == TIMER_PORT_WATCH) UpdatePortLabels();
}

void CTolvaneDlg::UpdatePortLabels() {
  if (services_.deviceNames == nullptr) return;
  std::map<int, std::string> labels = services_.deviceNames->PortLabels();
  if (labels.empty() && m_portLabels.empty()) return;
  // A port that lost its name (device unpaired) shows plain COM<n> again.
  for (const auto& [n, text] : m_portLabels) {
    if (!labels.contains(n)) m_cbComPort.SetItemText(n, "COM" + std::to_string(n));
  }
  for (const auto& [n, text] : labels) m_cbComPort.SetItemText(n, text);
  m_portLabels = std::move(labels);
}

void CTolvaneDlg::OnSysCommand(unsigned command, long lParam) {
  host_.DefaultSysCommand(command, lParam);
}

}  // namespace tolvane
