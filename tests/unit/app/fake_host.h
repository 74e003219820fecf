// A window system for the dialog logic in tests: it records every call in a journal and
// lets a test decide what each call answers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/dialog_host.h"
#include "app/tolvane_app.h"
#include "settings/control_models.h"

namespace tolvane::testing {

// Stands in for the window system behind the dialog: a test sets the answer fields, the dialog
// logic calls the overrides, and the test then reads the recorded state. Calls whose order matters
// go to a journal shared with the fixture's timers and files; bindings, notifications and status
// lines are kept in their own lists and leave no journal entry.
class FakeHost : public ModalDialogHost {
 public:
  // The journal is held by reference and must outlive the host.
  explicit FakeHost(std::vector<std::string>& journal) : journal_(journal) {}

  // --- what the window system answers -----------------------------------------------------
  bool addSucceeds = true;
  // When false, a delete is still counted and journalled, but the icon stays shown.
  bool deleteSucceeds = true;
  bool notificationArea = true;
  bool iconLoads = true;
  // IsIconic answers from this field alone. ShowWindow(Minimize) sets minimized instead, so a test
  // that needs an iconic window must set this itself.
  bool iconic = false;
  Point cursor{10, 20};
  Point clientOrigin{100, 200};  // ClientToScreen adds it
  Size client{160, 30};
  Size iconSize{32, 32};

  // --- what the window system did ----------------------------------------------------------
  bool visible = true;
  bool minimized = false;
  bool trayIconShown = false;
  // These three count requests, including those that are answered with failure.
  int adds = 0;
  int modifies = 0;
  int deletes = 0;
  std::string trayTip;                     // the tip the shown icon carries
  std::vector<std::string> notifications;  // "title | text"
  std::vector<std::string> statusLines;
  // A copy of the record from each NotifyIcon call, whichever message it came with and whether or
  // not it succeeded.
  std::vector<NotifyIconData> notifyRecords;
  // The models are not owned: these pointers are good only while the bound models live. Binding an
  // id again replaces its pointer but adds another entry to bindOrder.
  std::map<int, ComboBoxModel*> combos;
  std::map<int, CheckBoxModel*> checks;
  std::vector<int> bindOrder;
  int ended = 0;  // 0: running; else the result
  // Keeps this off-screen value until DrawIcon is called, so a test can tell that nothing was
  // drawn.
  Point drawnAt{-999, -999};

  // at() throws for an id that has not been bound, so the dialog must have bound its controls
  // before a test uses Combo or Check.
  ComboBoxModel& Combo(int id) { return *combos.at(id); }
  CheckBoxModel& Check(int id) { return *checks.at(id); }

  // Runs no message loop and returns at once; DialogFixture::Start calls OnCreate and OnInitDialog
  // itself.
  int DoModal(CTolvaneDlg&) override { return 0; }

  WindowHandle Window() const override { return 0x5150; }
  void ShowWindow(ShowCommand command) override {
    switch (command) {
      case ShowCommand::Hide:
        visible = false;
        journal_.push_back("ShowWindow hide");
        break;
      case ShowCommand::Show:
        visible = true;
        journal_.push_back("ShowWindow show");
        break;
      case ShowCommand::Minimize:
        minimized = true;
        journal_.push_back("ShowWindow minimize");
        break;
    }
  }
  bool IsIconic() const override { return iconic; }
  void SetWindowIcon(bool big, IconHandle icon) override {
    journal_.push_back(std::string("SetWindowIcon ") + (big ? "big " : "small ") +
                       std::to_string(icon));
  }
  void BindComboBox(int id, ComboBoxModel& model) override {
    combos[id] = &model;
    bindOrder.push_back(id);
  }
  void BindCheckBox(int id, CheckBoxModel& model) override {
    checks[id] = &model;
    bindOrder.push_back(id);
  }
  IconHandle LoadIcon(int resourceId) override {
    journal_.push_back("LoadIcon " + std::to_string(resourceId));
    // A failed load yields handle 0, yet the attempt is already in the journal.
    return iconLoads ? static_cast<IconHandle>(0x1000 + resourceId) : 0;
  }
  bool NotifyIcon(NotifyMessage message, const NotifyIconData& data) override {
    notifyRecords.push_back(data);
    // The tip counts only when NIF_TIP is set. A successful modify without that flag therefore
    // leaves trayTip empty instead of keeping the old text.
    const std::string tip = (data.uFlags & NIF_TIP) ? data.szTip : "";
    if (message == NotifyMessage::Add) {
      ++adds;
      journal_.push_back("NotifyIcon add");
      if (!addSucceeds) return false;
      trayIconShown = true;
      trayTip = tip;
      return true;
    }
    if (message == NotifyMessage::Modify) {
      ++modifies;
      journal_.push_back("NotifyIcon modify");
      // Modifying works only on an icon that an earlier add has shown, so a refused add makes
      // later modifies fail too.
      if (!trayIconShown) return false;
      trayTip = tip;
      return true;
    }
    // Whatever is neither Add nor Modify is handled as a delete. trayTip keeps its last text, so
    // trayIconShown is the field that tells whether an icon exists.
    ++deletes;
    journal_.push_back("NotifyIcon delete");
    if (!deleteSucceeds) return false;
    trayIconShown = false;
    return true;
  }
  void ShowTrayNotification(const std::string& title, const std::string& text) override {
    notifications.push_back(title + " | " + text);
  }
  void ShowConnectionStatus(const std::string& line) override { statusLines.push_back(line); }
  bool HasNotificationArea() const override { return notificationArea; }
  Point GetCursorPos() const override { return cursor; }
  // With the default origin, client point (5, 5) becomes screen point (105, 205).
  Point ClientToScreen(Point p) const override {
    return Point{p.x + clientOrigin.x, p.y + clientOrigin.y};
  }
  Size GetClientSize() const override { return client; }
  Size GetIconSize() const override { return iconSize; }
  void EraseIconBackground() override { journal_.push_back("EraseIconBackground"); }
  void DrawIcon(int x, int y, IconHandle icon) override {
    drawnAt = Point{x, y};
    journal_.push_back("DrawIcon " + std::to_string(icon));
  }
  void DefaultPaint() override { journal_.push_back("DefaultPaint"); }
  void DefaultSysCommand(unsigned command, long) override {
    journal_.push_back("DefaultSysCommand " + std::to_string(command));
  }
  void EndDialog(int result) override { ended = result; }

 private:
  std::vector<std::string>& journal_;
};

}  // namespace tolvane::testing
