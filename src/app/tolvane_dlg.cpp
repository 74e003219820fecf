#include "app/tolvane_dlg.h"

#include <string>

namespace tolvane {

CTolvaneDlg::CTolvaneDlg(DialogHost& host, CTolvaneApp& app) : host_(host), app_(app) {
  m_hIcon = host_.LoadIcon(IDR_MAINFRAME);
  m_noticeToken = app_.Notices().Subscribe([this](const Notice& n) { OnNotice(n); });
  app_.SetAutoHide([this] { OnHide(); });
}

CTolvaneDlg::~CTolvaneDlg() {
  app_.SetAutoHide(nullptr);
  app_.Notices().Unsubscribe(m_noticeToken);
}

void CTolvaneDlg::DoDataExchange() {
  SettingsControls controls = app_.Store().Controls();
  host_.BindCheckBox(IDC_FILTERLF, controls.filterlf);
  host_.BindCheckBox(IDC_CUTTERM, controls.cutterm);
  host_.BindCheckBox(IDC_FEEDBACK, controls.feedback);
  host_.BindComboBox(IDC_BARTERM, controls.barterm);
  host_.BindComboBox(IDC_TIMES2, controls.times2);
  host_.BindComboBox(IDC_TIMES1, controls.times1);
  host_.BindComboBox(IDC_TERMI2, controls.termi2);
  host_.BindComboBox(IDC_TERMI1, controls.termi1);
  host_.BindComboBox(IDC_COM_PORT, controls.port);
}

bool CTolvaneDlg::OnInitDialog() {
  DoDataExchange();
  host_.SetWindowIcon(true, m_hIcon);
  host_.SetWindowIcon(false, m_hIcon);
  app_.LoadSettings();
  SetTrayIcon(IDR_MAINFRAME);
  if (!app_.Start()) host_.EndDialog(-1);
  return true;
}

int CTolvaneDlg::ApplyAndSave() {
  const std::string portBefore = app_.Core().Settings().comName;
  const int saved = app_.ApplyAndSave();
  // Another port: its refusals are news again.
  if (app_.Core().Settings().comName != portBefore) m_notified.reset();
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
  app_.Stop();
  app_.KillTimers();
  RemoveTrayIcon();
  app_.ClosePort();
  host_.EndDialog(IDCANCEL);
}

void CTolvaneDlg::OnNotice(const Notice& notice) {
  switch (notice.kind) {
    case NoticeKind::Connection:
      OnStatusChanged(*notice.status);
      return;
    case NoticeKind::Typing:
    case NoticeKind::BadSetting:
      OnTypingNotice(notice.line);
      return;
    case NoticeKind::SaveFailed:
    case NoticeKind::SaveRecovered:
      OnSaveNotice(notice);
      return;
  }
}

void CTolvaneDlg::OnSysCommand(unsigned command, long lParam) {
  host_.DefaultSysCommand(command, lParam);
}

}  // namespace tolvane
