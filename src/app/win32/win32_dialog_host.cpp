#include "app/win32/win32_dialog_host.h"

#include <cstring>

#include "platform/win32/win32_session_watch.h"

namespace tolvane {

namespace {

// The core's texts (OS reasons, device names) are UTF-8; the notification record is ANSI.
// Text that is not valid UTF-8 goes on unchanged.
std::string ToAnsi(const std::string& utf8) {
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
  if (wide <= 0) return utf8;
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), wide);
  const int narrow = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return utf8;
  std::string a(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, a.data(), narrow, nullptr, nullptr);
  a.resize(std::strlen(a.c_str()));
  return a;
}

template <std::size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  lstrcpynA(to, from.c_str(), static_cast<int>(N));
}

void MirrorCombo(HWND combo, const ComboBoxModel& model) {
  const auto& items = model.Items();
  auto count = static_cast<std::size_t>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  if (count > items.size()) {
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    count = 0;
  }
  // Lists only grow item by item: append what is new instead of refilling.
  for (std::size_t i = count; i < items.size(); ++i)
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i].c_str()));
  // CB_SETCURSEL raises no notification: a change the program makes is never a user's.
  if (SendMessageA(combo, CB_GETCURSEL, 0, 0) != model.GetCurSel())
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(model.GetCurSel()), 0);
}

void MirrorCheck(HWND box, const CheckBoxModel& model) {
  SendMessageA(box, BM_SETCHECK, model.GetCheck() == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace

Win32DialogHost::Win32DialogHost(HINSTANCE instance, Win32Timers& timers,
                                 Win32SessionWatch* session)
    : instance_(instance), timers_(timers), session_(session) {
  // Explorer broadcasts this when it (re)creates the taskbar, after a crash or a restart.
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
}

int Win32DialogHost::DoModal(CTolvaneDlg& dialog) {
  dialog_ = &dialog;
  ended_ = false;
  result_ = -1;
  // A modeless dialog with a loop of our own: DialogBoxParam shows its window the first time
  // the queue runs empty, which would undo the hide to the notification area that the first
  // timer tick has just made. Created from a template with WS_VISIBLE, the window shows right
  // after WM_INITDIALOG, as the program expects.
  const HWND window =
      CreateDialogParamA(instance_, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                         &Win32DialogHost::DialogProc, reinterpret_cast<LPARAM>(this));
  if (window) {
    timers_.Run(
        window, [this] { return ended_; }, dialog.App());
    // The window goes away: WM_DESTROY reaches the dialog, the timers end with the window.
    DestroyWindow(window);
  }
  timers_.SetWindow(nullptr);
  window_ = nullptr;
  dialog_ = nullptr;
  return result_;
}

INT_PTR CALLBACK Win32DialogHost::DialogProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* host = reinterpret_cast<Win32DialogHost*>(GetWindowLongPtrA(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    host = reinterpret_cast<Win32DialogHost*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    return host->OnInitDialog(window);
  }
  // Messages before WM_INITDIALOG (WM_SETFONT, ...) get the dialog manager's defaults.
  if (!host || !host->dialog_) return FALSE;
  return host->Handle(message, wParam, lParam);
}

INT_PTR Win32DialogHost::OnInitDialog(HWND window) {
  window_ = window;
  timers_.SetWindow(window);
  // A dialog procedure never sees WM_CREATE: the window exists from here on, which is what
  // the dialog's creation step needs.
  if (dialog_->OnCreate(0) == -1) {
    EndDialog(-1);
    return FALSE;
  }
  CentreOnWorkArea();
  dialog_->OnInitDialog();
  if (session_) {
    // Refused, typing goes on: the input desktop is still looked at before each barcode.
    const std::string failure = session_->Register(reinterpret_cast<std::uintptr_t>(window));
    if (!failure.empty()) dialog_->App().Notices().Post(Notice{NoticeKind::Typing, failure});
  }
  for (const std::string& line : startNotices_) dialog_->OnTypingNotice(line);
  // TRUE: the dialog manager puts the focus on the first control in the tab order, "Hide".
  return TRUE;
}

INT_PTR Win32DialogHost::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (taskbarCreated_ != 0 && message == taskbarCreated_) {
    dialog_->OnTaskbarCreated(IsWindowVisible(window_) != FALSE);
    return TRUE;
  }
  if (session_ && session_->OnMessage(message, static_cast<std::uintptr_t>(wParam))) {
    SetWindowLongPtrA(window_, DWLP_MSGRESULT, TRUE);
    return TRUE;
  }
  switch (message) {
    case WM_TIMER:
      // The dialog's own timers come from the loop; this is the one that stands in for it in
      // loops that are not ours.
      timers_.OnWindowTimer(wParam, dialog_->App());
      return FALSE;  // then the default processing, as for every tick
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_TRAYNOTIFY: {
      const long result =
          dialog_->OnTrayNotify(static_cast<unsigned long>(wParam), static_cast<long>(lParam));
      SetWindowLongPtrA(window_, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_SYSCOMMAND:
      defaultProcessing_ = false;
      dialog_->OnSysCommand(static_cast<unsigned>(wParam), static_cast<long>(lParam));
      return defaultProcessing_ ? FALSE : TRUE;
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      // One of the messages whose answer a dialog procedure returns directly.
      return static_cast<INT_PTR>(dialog_->OnQueryDragIcon());
    case WM_DESTROY:
      if (session_) session_->Unregister();
      dialog_->OnDestroy();
      return FALSE;
    case WM_QUERYENDSESSION:
      // Nothing waits to be saved (every change was saved when it was made): let it end.
      SetWindowLongPtrA(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_ENDSESSION:
      // TRUE: the session ends, or an installer closes the program to replace it
      // (ENDSESSION_CLOSEAPP). Windows may end the process once this returns.
      if (wParam) dialog_->OnEndSession();
      return TRUE;
    default:
      return FALSE;
  }
}

void Win32DialogHost::OnCommand(int id, int notifyCode, HWND control) {
  switch (ClassifyCommand(id, notifyCode)) {
    case DialogCommand::Hide:
      dialog_->OnHide();
      break;
    case DialogCommand::ListChanged: {
      // The user's pick is in the real list; the model takes it before anything reads it.
      const auto it = combos_.find(id);
      if (it == combos_.end()) break;
      it->second->SetCurSel(static_cast<int>(SendMessageA(control, CB_GETCURSEL, 0, 0)));
      dialog_->OnSettingChanged();
      break;
    }
    case DialogCommand::BoxClicked: {
      const auto it = checks_.find(id);
      if (it == checks_.end()) break;
      it->second->SetCheck(SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_CHECKED
                                                                                   : BST_UNCHECKED);
      dialog_->OnSettingChanged();
      break;
    }
    case DialogCommand::Ok:
      dialog_->OnOK();
      break;
    case DialogCommand::Cancel:
      dialog_->OnCancel();
      break;
    case DialogCommand::None:
      break;
  }
}

INT_PTR Win32DialogHost::OnPaint() {
  defaultProcessing_ = false;
  dialog_->OnPaint();
  if (paintDc_) {
    EndPaint(window_, &paint_);
    paintDc_ = nullptr;
    return TRUE;
  }
  // Nothing painted here: the dialog manager paints (and validates) the window.
  return FALSE;
}

HDC Win32DialogHost::PaintDc() {
  if (!paintDc_) paintDc_ = BeginPaint(window_, &paint_);
  return paintDc_;
}

void Win32DialogHost::CentreOnWorkArea() {
  RECT area{};
  RECT rect{};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) || !GetWindowRect(window_, &rect))
    return;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowHandle Win32DialogHost::Window() const {
  return reinterpret_cast<WindowHandle>(window_);
}

void Win32DialogHost::ShowWindow(ShowCommand command) {
  switch (command) {
    case ShowCommand::Hide:
      ::ShowWindow(window_, SW_HIDE);
      break;
    case ShowCommand::Show:
      ::ShowWindow(window_, SW_SHOW);
      break;
    case ShowCommand::Minimize:
      ::ShowWindow(window_, SW_MINIMIZE);
      break;
  }
}

bool Win32DialogHost::IsIconic() const {
  return ::IsIconic(window_) != FALSE;
}

HICON Win32DialogHost::SmallVersion(IconHandle icon) {
  if (reinterpret_cast<HICON>(icon) != mainIcon_ || !mainIcon_)
    return reinterpret_cast<HICON>(icon);
  if (!smallIcon_) {
    smallIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  }
  return smallIcon_ ? smallIcon_ : mainIcon_;
}

void Win32DialogHost::SetWindowIcon(bool big, IconHandle icon) {
  // LoadIcon gives the large size; the caption would scale it down blurred.
  const HICON handle = big ? reinterpret_cast<HICON>(icon) : SmallVersion(icon);
  SendMessageA(window_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(handle));
}

void Win32DialogHost::BindComboBox(int id, ComboBoxModel& model) {
  const HWND combo = GetDlgItem(window_, id);
  if (!combo) return;
  combos_[id] = &model;
  model.SetObserver([combo, &model] { MirrorCombo(combo, model); });
  MirrorCombo(combo, model);
}

void Win32DialogHost::BindCheckBox(int id, CheckBoxModel& model) {
  const HWND box = GetDlgItem(window_, id);
  if (!box) return;
  checks_[id] = &model;
  model.SetObserver([box, &model] { MirrorCheck(box, model); });
  MirrorCheck(box, model);
}

IconHandle Win32DialogHost::LoadIcon(int resourceId) {
  const HICON icon = LoadIconW(instance_, MAKEINTRESOURCEW(resourceId));
  if (icon && resourceId == IDR_MAINFRAME) mainIcon_ = icon;
  return reinterpret_cast<IconHandle>(icon);
}

bool Win32DialogHost::NotifyIcon(NotifyMessage message, const NotifyIconData& data) {
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = reinterpret_cast<HWND>(data.hWnd);
  nid.uID = data.uID;
  nid.uFlags = data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  nid.uCallbackMessage = data.uCallbackMessage;
  nid.hIcon = SmallVersion(data.hIcon);
  CopyText(nid.szTip, ToAnsi(data.szTip));
  DWORD operation = NIM_ADD;
  switch (message) {
    case NotifyMessage::Add:
      operation = NIM_ADD;
      break;
    case NotifyMessage::Modify:
      operation = NIM_MODIFY;
      break;
    case NotifyMessage::Delete:
      operation = NIM_DELETE;
      break;
  }
  trayWindow_ = data.hWnd;
  trayId_ = data.uID;
  return Shell_NotifyIconA(operation, &nid) != FALSE;
}

void Win32DialogHost::ShowTrayNotification(const std::string& title, const std::string& text) {
  if (trayWindow_ == 0) return;
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = reinterpret_cast<HWND>(trayWindow_);
  nid.uID = trayId_;
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  CopyText(nid.szInfoTitle, ToAnsi(title));
  CopyText(nid.szInfo, ToAnsi(text));
  // Shown only while the icon is: a hidden window's user looks at the notification area.
  Shell_NotifyIconA(NIM_MODIFY, &nid);
}

void Win32DialogHost::ShowConnectionStatus(const std::string& line) {
  // A GUI program has no console. Started with its standard error redirected (to a log file,
  // by a test), it writes the status there too, one UTF-8 line per change.
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::string text = "tolvane: " + line + "\r\n";
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

Point Win32DialogHost::GetCursorPos() const {
  POINT p{};
  ::GetCursorPos(&p);
  return Point{p.x, p.y};
}

Point Win32DialogHost::ClientToScreen(Point point) const {
  POINT p{point.x, point.y};
  ::ClientToScreen(window_, &p);
  return Point{p.x, p.y};
}

Size Win32DialogHost::GetClientSize() const {
  RECT rect{};
  GetClientRect(window_, &rect);
  return Size{rect.right - rect.left, rect.bottom - rect.top};
}

Size Win32DialogHost::GetIconSize() const {
  return Size{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

void Win32DialogHost::EraseIconBackground() {
  SendMessageA(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(PaintDc()), 0);
}

void Win32DialogHost::DrawIcon(int x, int y, IconHandle icon) {
  ::DrawIcon(PaintDc(), x, y, reinterpret_cast<HICON>(icon));
}

void Win32DialogHost::EndDialog(int result) {
  // The loop in DoModal ends once the message being handled returns. A message sent from
  // another thread or process (WM_ENDSESSION) is handled inside PeekMessage, and the loop
  // would then wait for a posted one: with the timers gone none might come.
  result_ = result;
  ended_ = true;
  if (window_) PostMessageA(window_, WM_NULL, 0, 0);
}

}  // namespace tolvane
