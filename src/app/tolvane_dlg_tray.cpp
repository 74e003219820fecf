// The tray side of the main dialog: hide to the notification area, restore on a left press,
// and the small window handlers that come with the icon.
#include <cstring>

#include "app/icon_position.h"
#include "app/tolvane_dlg.h"

namespace tolvane {

void CTolvaneDlg::SetTrayIcon(int resourceId) {
  const IconHandle icon = host_.LoadIcon(resourceId);
  if (icon == 0) return;
  m_nid.uFlags |= NIF_ICON;
  m_nid.hIcon = icon;
}

void CTolvaneDlg::OnHide() {
  SetTrayIcon(IDR_MAINFRAME);
  if (!host_.HasNotificationArea()) {
    // With nowhere to put the icon, a hidden window could never come back for the rest of
    // the run; minimised, the taskbar gives it back.
    host_.ShowWindow(ShowCommand::Minimize);
    SetRestoreOnClick(1);
    return;
  }
  host_.ShowWindow(ShowCommand::Hide);
  SetRestoreOnClick(1);
  AddTrayIcon();
}

void CTolvaneDlg::AddTrayIcon() {
  if (m_bTrayIconShown) return;
  if (host_.NotifyIcon(NotifyMessage::Add, m_nid)) {
    m_bTrayIconShown = 1;
    ShowPendingNotification();
  }
}

void CTolvaneDlg::OnStatusChanged(const ConnectionStatus& status) {
  m_connectionTip = StatusTip(status, sizeof m_nid.szTip - 1);
  UpdateTip();
  host_.ShowConnectionStatus(StatusLine(status));

  // A notification still waiting for the icon is stale now, and was never seen.
  if (m_pendingNotification) {
    m_pendingNotification.reset();
    m_notified.reset();
  }
  if (status.state == LinkState::Connected) m_notified.reset();
  if (!IsFixable(status) || (m_notified && m_notified->SameAs(status))) return;
  m_notified = status;
  std::string text = status.reason.text;
  if (!status.fix.empty()) text += ". " + status.fix + ".";
  m_pendingNotification = Notification{NotificationTitle(status), ValidUtf8(text)};
  ShowPendingNotification();
}

void CTolvaneDlg::OnSaveNotice(const Notice& notice) {
  if (notice.kind == NoticeKind::SaveRecovered) m_pendingSaveNotification.reset();
  host_.ShowConnectionStatus(notice.line);
  UpdateTip();
  if (notice.kind == NoticeKind::SaveRecovered) return;
  const SaveFailure& failure = *app_.Store().LastSaveFailure();
  m_pendingSaveNotification = Notification{SaveFailureTitle(failure), SaveFailureText(failure)};
  ShowPendingNotification();
}

void CTolvaneDlg::OnTypingNotice(const std::string& line) {
  host_.ShowTypingNotice(line);
  UpdateTip();
  m_pendingTypingNotification = Notification{"Tolvane", ValidUtf8(line)};
  ShowPendingNotification();
}

void CTolvaneDlg::UpdateTip() {
  // The tip lives in the icon record, so an icon added later shows the latest status.
  const std::size_t room = sizeof m_nid.szTip - 1;
  std::string connection = m_connectionTip;
  const DropReporter& drops = app_.Core().Drops();
  if (drops.Dropping()) connection += "\n" + DropReporter::FirstLine(drops.Reason());
  const std::optional<SaveFailure>& saveFailure = app_.Store().LastSaveFailure();
  std::string tip = saveFailure ? TipWithSaveFailure(connection, *saveFailure, room) : connection;
  if (tip.size() > room) {
    std::size_t cut = room;
    // Cut before a continuation byte never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(tip[cut]) & 0xC0) == 0x80) --cut;
    tip.resize(cut);
  }
  std::memcpy(m_nid.szTip, tip.c_str(), tip.size() + 1);
  m_nid.uFlags |= NIF_TIP;
  if (m_bTrayIconShown) host_.NotifyIcon(NotifyMessage::Modify, m_nid);
}

void CTolvaneDlg::ShowPendingNotification() {
  if (!m_bTrayIconShown) return;
  for (auto* pending :
       {&m_pendingSaveNotification, &m_pendingNotification, &m_pendingTypingNotification}) {
    if (!*pending) continue;
    host_.ShowTrayNotification((*pending)->title, (*pending)->text);
    pending->reset();
  }
}

int CTolvaneDlg::RemoveTrayIcon() {
  if (!m_bTrayIconShown) return 0;
  if (!host_.NotifyIcon(NotifyMessage::Delete, m_nid)) return 0;
  m_bTrayIconShown = 0;
  return 1;
}

void CTolvaneDlg::OnTaskbarCreated(bool windowVisible) {
  // A hidden window is reachable only through its icon: put it back even though the flag
  // says it is shown, and believe the result. A shown window needs no icon.
  if (windowVisible) return;
  m_bTrayIconShown = host_.NotifyIcon(NotifyMessage::Add, m_nid) ? 1 : 0;
}

long CTolvaneDlg::OnTrayNotify(unsigned long wParam, long lParam) {
  if (wParam != TRAY_ICON_ID) return 1;
  void (CTolvaneDlg::*hook)(int, int) = nullptr;
  bool mapToScreen = true;
  switch (lParam) {
    case WM_MOUSEMOVE:
      hook = &CTolvaneDlg::OnTrayMouseMove;
      break;
    case WM_LBUTTONDOWN:
      hook = &CTolvaneDlg::OnTrayLButtonDown;
      break;
    case WM_LBUTTONDBLCLK:
      hook = &CTolvaneDlg::OnTrayLButtonDblClk;
      break;
    case WM_RBUTTONDBLCLK:
      hook = &CTolvaneDlg::OnTrayRButtonDblClk;
      break;
    case WM_RBUTTONDOWN:
    case WM_CONTEXTMENU:
      hook = &CTolvaneDlg::OnTrayRButtonDown;
      mapToScreen = false;
      break;
    default:
      return 1;
  }
  Point at = host_.GetCursorPos();
  if (mapToScreen) at = host_.ClientToScreen(at);
  (this->*hook)(at.x, at.y);
  return 1;
}

void CTolvaneDlg::OnTrayLButtonDown(int, int) {
  if (m_bRestoreOnClick && RemoveTrayIcon()) host_.ShowWindow(ShowCommand::Show);
}

void CTolvaneDlg::OnTrayLButtonDblClk(int, int) {}
void CTolvaneDlg::OnTrayRButtonDown(int, int) {}
void CTolvaneDlg::OnTrayRButtonDblClk(int, int) {}
void CTolvaneDlg::OnTrayMouseMove(int, int) {}

int CTolvaneDlg::OnCreate(int defaultResult) {
  if (defaultResult == -1) return -1;
  m_nid.hWnd = host_.Window();
  m_nid.uID = TRAY_ICON_ID;
  return 0;
}

void CTolvaneDlg::OnDestroy() {
  app_.Stop();
  // The flag stays as it is: the window is going away with the icon.
  if (m_nid.hWnd != 0 && m_nid.uID != 0 && IsTrayIconShown())
    host_.NotifyIcon(NotifyMessage::Delete, m_nid);
}

void CTolvaneDlg::OnPaint() {
  if (!host_.IsIconic()) {
    host_.DefaultPaint();
    return;
  }
  host_.EraseIconBackground();
  const Point at = IconDrawPosition(host_.GetClientSize(), host_.GetIconSize());
  host_.DrawIcon(at.x, at.y, m_hIcon);
}

}  // namespace tolvane
