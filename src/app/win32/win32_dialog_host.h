// The Windows host of the main dialog: the dialog manager builds the window from template
// 102 of the resources, and a modal loop of ours runs it; this class maps its messages onto
// CTolvaneDlg and answers the dialog's requests with Win32 calls. The control models stay the only
// state: the real controls mirror them, and only the user's own changes come back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/win32/win32_api.h"
#include "app/win32/win32_timers.h"

namespace tolvane {

class CTolvaneDlg;
class Win32SessionWatch;

class Win32DialogHost : public ModalDialogHost {
 public:
  // session: fed with the window's session and power notifications; null: none.
  Win32DialogHost(HINSTANCE instance, Win32Timers& timers, Win32SessionWatch* session = nullptr);

  int DoModal(CTolvaneDlg& dialog) override;
  // A line about how the program runs, said once when its window exists (with the notices of
  // the barcodes, so on standard error and in a notification).
  void AddStartNotice(const std::string& line) { startNotices_.push_back(line); }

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
  void ShowConnectionStatus(const std::string& line) override;
  bool HasNotificationArea() const override { return true; }
  Point GetCursorPos() const override;
  Point ClientToScreen(Point point) const override;
  Size GetClientSize() const override;
  Size GetIconSize() const override;
  void EraseIconBackground() override;
  void DrawIcon(int x, int y, IconHandle icon) override;
  void DefaultPaint() override { defaultProcessing_ = true; }
  void DefaultSysCommand(unsigned, long) override { defaultProcessing_ = true; }
  void EndDialog(int result) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnInitDialog(HWND window);
  void OnCommand(int id, int notifyCode, HWND control);
  INT_PTR OnPaint();
  void CentreOnWorkArea();
  HDC PaintDc();
  // The same icon at the small size (title bar, notification area), loaded once.
  HICON SmallVersion(IconHandle icon);

  HINSTANCE instance_;
  Win32Timers& timers_;
  Win32SessionWatch* session_;
  std::vector<std::string> startNotices_;
  CTolvaneDlg* dialog_ = nullptr;
  HWND window_ = nullptr;
  UINT taskbarCreated_ = 0;
  std::map<int, ComboBoxModel*> combos_;
  std::map<int, CheckBoxModel*> checks_;
  HICON mainIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  PAINTSTRUCT paint_{};
  HDC paintDc_ = nullptr;
  // Set when the dialog asks for the default processing of the message being handled.
  bool defaultProcessing_ = false;
  bool ended_ = false;
  int result_ = -1;
  // The record of the last add or modify, for the balloon that goes with the same icon.
  WindowHandle trayWindow_ = 0;
  UINT trayId_ = 0;
};

}  // namespace tolvane
