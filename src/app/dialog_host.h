// What the dialog logic needs from the window system that hosts it. The Qt host, the Win32
// host and the tests' fake implement it; the logic never sees a toolkit.
#pragma once

#include <cstdint>
#include <string>

#include "app/notify_icon_data.h"

namespace tolvane {

class ComboBoxModel;
class CheckBoxModel;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

enum class ShowCommand { Hide, Show, Minimize };

enum class NotifyMessage { Add, Modify, Delete };

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  // The dialog's window; 0 before it exists.
  virtual WindowHandle Window() const = 0;
  virtual void ShowWindow(ShowCommand command) = 0;
  virtual bool IsIconic() const = 0;
  // The window's large (big true) or small icon.
  virtual void SetWindowIcon(bool big, IconHandle icon) = 0;
  // Binds a control of the window to the model that holds its state; from then on the
  // control mirrors the model.
  virtual void BindComboBox(int id, ComboBoxModel& model) = 0;
  virtual void BindCheckBox(int id, CheckBoxModel& model) = 0;
  // An icon of the program's own resources; 0 when it cannot be loaded.
  virtual IconHandle LoadIcon(int resourceId) = 0;

  // Tray: add, change (tip, icon) or delete the icon the record describes. true on success.
  virtual bool NotifyIcon(NotifyMessage message, const NotifyIconData& data) = 0;
  // A short message beside the tray icon (a balloon or desktop notification), shown once.
  virtual void ShowTrayNotification(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }
  // One line about the connection or the saving of the settings, for a host that shows no
  // tray icon (standard error); called once per change.
  virtual void ShowConnectionStatus(const std::string& line) { (void)line; }
  // A line about barcodes not typed (the first of a reason, the count when it ends), once per
  // change: where the user looks even with no icon shown. By default the status line's way.
  virtual void ShowTypingNotice(const std::string& line) { ShowConnectionStatus(line); }
  // Whether the desktop has a notification area that can show the icon at all.
  virtual bool HasNotificationArea() const = 0;

  // Cursor position in screen coordinates, and the mapping of a client point to the screen.
  virtual Point GetCursorPos() const = 0;
  virtual Point ClientToScreen(Point point) const = 0;

  // Painting of the minimised window.
  virtual Size GetClientSize() const = 0;
  virtual Size GetIconSize() const = 0;
  virtual void EraseIconBackground() = 0;
  virtual void DrawIcon(int x, int y, IconHandle icon) = 0;
  virtual void DefaultPaint() = 0;

  // Default processing of a system command (move, close, ...).
  virtual void DefaultSysCommand(unsigned command, long lParam) = 0;

  // Ends the modal run with a result (the standard OK or Cancel).
  virtual void EndDialog(int result) = 0;
};

}  // namespace tolvane
