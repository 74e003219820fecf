// The tray icon: hide then add, delete then show, the callback's dispatch, and the small
// window handlers that come with the icon.
#include <gtest/gtest.h>

#include "app/icon_position.h"
#include "common/ids.h"
#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

using Journal = std::vector<std::string>;

// Records which hook ran with which coordinates, and still restores like the dialog.
class HookedDlg : public CTolvaneDlg {
 public:
  using CTolvaneDlg::CTolvaneDlg;
  // One entry for each hook that ran, such as "LButtonDown 110,220", in the order of the calls.
  std::vector<std::string> calls;
  void OnTrayLButtonDown(int x, int y) override {
    // Recorded first, then passed on to the dialog, which restores the window. The other hooks
    // record only, so no other message can change the window through this class.
    Record("LButtonDown", x, y);
    CTolvaneDlg::OnTrayLButtonDown(x, y);
  }
  void OnTrayLButtonDblClk(int x, int y) override { Record("LButtonDblClk", x, y); }
  void OnTrayRButtonDown(int x, int y) override { Record("RButtonDown", x, y); }
  void OnTrayRButtonDblClk(int x, int y) override { Record("RButtonDblClk", x, y); }
  void OnTrayMouseMove(int x, int y) override { Record("MouseMove", x, y); }

 private:
  void Record(const char* name, int x, int y) {
    calls.push_back(std::string(name) + " " + std::to_string(x) + "," + std::to_string(y));
  }
};

// State after the first auto-hide tick: Hidden (or Hidden without icon).
void StartAndAutoHide(DialogFixture& f) {
  f.Start();
  f.RunForMs(5);
}

TEST(TrayRecord, ConstructionAndCreationFillTheRecord) {
  DialogFixture f;
  CTolvaneDlg& dlg = f.Create();
  // A reference to the dialog's own record, so the checks after OnCreate see what creation wrote
  // into it.
  const NotifyIconData& nid = dlg.Nid();
  EXPECT_EQ(nid.cbSize, 508u);
  EXPECT_EQ(nid.hWnd, 0u);
  EXPECT_EQ(nid.uID, 1u);
  EXPECT_EQ(nid.uFlags, NIF_MESSAGE);
  EXPECT_EQ(nid.uCallbackMessage, 1025u);
  EXPECT_EQ(nid.hIcon, 0u);
  EXPECT_EQ(nid.szTip[0], '\0');
  EXPECT_EQ(dlg.IsTrayIconShown(), 0);
  EXPECT_EQ(dlg.RestoreOnClick(), 1);
  // The argument is the result of the creation so far: 0 lets the dialog store its window in the
  // record, and -1 is handed back with the record untouched.
  EXPECT_EQ(dlg.OnCreate(0), 0);
  EXPECT_EQ(nid.hWnd, f.host.Window());
  EXPECT_EQ(nid.uID, 1u);
}

TEST(TrayRecord, FailedCreationLeavesTheRecordAndDestroyDeletesNothing) {
  DialogFixture f;
  CTolvaneDlg& dlg = f.Create();
  EXPECT_EQ(dlg.OnCreate(-1), -1);
  EXPECT_EQ(dlg.Nid().hWnd, 0u);
  // Hiding sets the shown flag even though the record has no window. OnDestroy must therefore not
  // go by the flag alone, or it would ask for a delete here.
  dlg.OnHide();
  ASSERT_EQ(dlg.IsTrayIconShown(), 1);
  dlg.OnDestroy();
  EXPECT_EQ(f.host.deletes, 0);
}

// NIF_ICON is set only once a handle has been loaded. Until then the icon is still added, with the
// message flag alone, so that its callback works.
TEST(TrayRecord, AnIconThatCannotBeLoadedChangesNothing) {
  DialogFixture f;
  f.host.iconLoads = false;
  CTolvaneDlg& dlg = f.Start();
  EXPECT_EQ(dlg.Nid().uFlags, NIF_MESSAGE);
  dlg.OnHide();
  ASSERT_EQ(f.host.notifyRecords.size(), 1u);
  EXPECT_EQ(f.host.notifyRecords[0].uFlags, NIF_MESSAGE);  // added without an icon
  // A later load that works adds the icon; one that fails again keeps the earlier one.
  f.host.iconLoads = true;
  dlg.SetTrayIcon(IDR_MAINFRAME);
  EXPECT_EQ(dlg.Nid().uFlags, NIF_MESSAGE | NIF_ICON);
  // Kept for the comparison below: a failed load must not overwrite a good handle with 0.
  const IconHandle icon = dlg.Nid().hIcon;
  f.host.iconLoads = false;
  dlg.SetTrayIcon(IDR_MAINFRAME);
  EXPECT_EQ(dlg.Nid().hIcon, icon);
}

// What the host allows, and then what must follow: the window's visibility, the host's icon and
// the dialog's own flag, which IsTrayIconShown returns as 1 or 0.
struct StateCase {
  const char* name;
  bool addSucceeds;
  bool visible;
  bool iconShown;
  int flag;
};

// The window is hidden in both cases, because hiding comes before the add and is not undone when
// the add fails. Only the icon and the flag tell the two states apart.
TEST(TrayStates, AutoHideLeadsToTheStateTheAddAllows) {
  for (const StateCase& c : {StateCase{"hidden", true, false, true, 1},
                             StateCase{"hidden without icon", false, false, false, 0}}) {
    SCOPED_TRACE(c.name);
    DialogFixture f;
    f.host.addSucceeds = c.addSucceeds;
    f.Start();
    EXPECT_TRUE(f.host.visible);  // visible until the first auto-hide tick
    f.RunForMs(5);
    EXPECT_EQ(f.host.visible, c.visible);
    EXPECT_EQ(f.host.trayIconShown, c.iconShown);
    EXPECT_EQ(f.dlg->IsTrayIconShown(), c.flag);
    EXPECT_FALSE(f.simTimers.IsRunning(TIMER_AUTO_HIDE));
    // Hidden before the icon is added, and the auto-hide happens once per run.
    const Journal tail = {"KillTimer 103", "LoadIcon 128", "ShowWindow hide", "NotifyIcon add"};
    // The next check steps back four entries from the end, which is valid only if the journal has
    // that many.
    ASSERT_GE(f.journal.size(), tail.size());
    EXPECT_EQ(Journal(f.journal.end() - 4, f.journal.end()), tail);
    f.RunForMs(5000);
    // The count is of attempts, so it is 1 for the failed add too: the auto-hide does not try
    // again.
    EXPECT_EQ(f.host.adds, 1);
  }
}

TEST(TrayStates, LeftPressRestoresDeleteBeforeShow) {
  DialogFixture f;
  StartAndAutoHide(f);
  // Start-up and the auto-hide have filled the journal; clearing it leaves only what the press
  // does.
  f.journal.clear();
  EXPECT_EQ(f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN), 1);
  EXPECT_EQ(f.journal, (Journal{"NotifyIcon delete", "ShowWindow show"}));
  EXPECT_TRUE(f.host.visible);
  EXPECT_EQ(f.dlg->IsTrayIconShown(), 0);
  // Visible again: "Hide" goes back to Hidden.
  f.dlg->OnHide();
  EXPECT_FALSE(f.host.visible);
  EXPECT_EQ(f.dlg->IsTrayIconShown(), 1);
  // One add from the auto-hide and one from this hide, since the restore had deleted the first
  // icon.
  EXPECT_EQ(f.host.adds, 2);
}

// The window is shown only after the delete has worked. A failure leaves the flag at 1, and that
// is what lets the second press try again; both attempts are counted.
TEST(TrayStates, AFailedDeleteKeepsHiddenAndTheNextPressRetries) {
  DialogFixture f;
  StartAndAutoHide(f);
  f.host.deleteSucceeds = false;
  f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
  EXPECT_FALSE(f.host.visible);
  EXPECT_EQ(f.dlg->IsTrayIconShown(), 1);
  f.host.deleteSucceeds = true;
  f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
  EXPECT_TRUE(f.host.visible);
  EXPECT_EQ(f.host.deletes, 2);
}

TEST(TrayStates, HiddenWithoutIconStaysHidden) {
  DialogFixture f;
  f.host.addSucceeds = false;
  StartAndAutoHide(f);
  // The flag is 0 after the failed add, so the press stops before the delete and the show.
  f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
  EXPECT_FALSE(f.host.visible);
  EXPECT_EQ(f.host.deletes, 0);  // no icon, so nothing to delete
}

TEST(TrayStates, RestoreOnlyWhileTheFlagIsSet) {
  DialogFixture f;
  StartAndAutoHide(f);
  f.dlg->SetRestoreOnClick(0);
  f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
  EXPECT_FALSE(f.host.visible);
  EXPECT_EQ(f.host.deletes, 0);
  // OnHide sets the flag again.
  f.dlg->OnHide();
  EXPECT_EQ(f.dlg->RestoreOnClick(), 1);
  EXPECT_EQ(f.host.adds, 1);  // the icon was shown: no second add
}

// The messages of one double click, in order. The first press restores the window and clears the
// flag; the three that follow must neither delete nor show again.
TEST(TrayStates, DoubleClickRestoresOnceAndNothingMore) {
  DialogFixture f;
  StartAndAutoHide(f);
  f.journal.clear();
  for (long message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
    EXPECT_EQ(f.dlg->OnTrayNotify(1, message), 1);
  EXPECT_EQ(f.journal, (Journal{"NotifyIcon delete", "ShowWindow show"}));
}

// The flag decides: it is 1 in the first block and 0 in the other two, where the dialog was never
// hidden or has already deleted its icon.
TEST(TrayStates, DestroyDeletesTheIconOnlyWhenShown) {
  {
    SCOPED_TRACE("destroyed while hidden");
    DialogFixture f;
    StartAndAutoHide(f);
    f.dlg->OnDestroy();
    EXPECT_EQ(f.host.deletes, 1);
    EXPECT_EQ(f.dlg->IsTrayIconShown(), 1);  // left as it was
  }
  {
    SCOPED_TRACE("destroyed while visible");
    DialogFixture f;
    f.Start();
    f.dlg->OnDestroy();
    EXPECT_EQ(f.host.deletes, 0);
  }
  {
    SCOPED_TRACE("destroyed while visible again after a restore");
    DialogFixture f;
    StartAndAutoHide(f);
    f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
    f.dlg->OnDestroy();
    EXPECT_EQ(f.host.deletes, 1);  // the restore's own delete only
  }
}

TEST(TrayStates, WithoutNotificationAreaHideMinimisesInstead) {
  DialogFixture f;
  // Not the same as an add that fails: there the window is hidden first and stays hidden, while
  // here the dialog knows beforehand that no icon can be shown.
  f.host.notificationArea = false;
  StartAndAutoHide(f);
  // The window stays reachable from the taskbar: minimised, never hidden, no icon tried.
  EXPECT_TRUE(f.host.minimized);
  EXPECT_TRUE(f.host.visible);
  EXPECT_EQ(f.host.adds, 0);
  EXPECT_EQ(f.dlg->IsTrayIconShown(), 0);
  f.dlg->OnHide();  // the button does the same
  EXPECT_TRUE(f.host.visible);
  EXPECT_EQ(f.host.adds, 0);
  f.dlg->OnDestroy();
  EXPECT_EQ(f.host.deletes, 0);
}

// The argument says whether the window is visible at that moment. While it is hidden the icon is
// added again whatever the flag says, and the flag then takes the result of that add.
TEST(TrayStates, TaskbarCreatedBringsTheIconBackOnlyWhileHidden) {
  {
    SCOPED_TRACE("hidden: the restarted shell lost the icon, the flag still says shown");
    DialogFixture f;
    StartAndAutoHide(f);
    // Takes the icon away without a delete, as a shell that ends does, so the dialog's flag stays
    // at 1.
    f.host.trayIconShown = false;
    f.dlg->OnTaskbarCreated(false);
    // OnHide skips the add when the flag is 1; this handler must not, or the icon would stay lost.
    EXPECT_EQ(f.host.adds, 2);
    EXPECT_TRUE(f.host.trayIconShown);
    EXPECT_EQ(f.dlg->IsTrayIconShown(), 1);
    EXPECT_EQ(f.host.notifyRecords.back().hWnd, f.host.Window());
    f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);  // and the icon works
    EXPECT_TRUE(f.host.visible);
  }
  {
    SCOPED_TRACE("hidden without icon: a shell that comes up later gives the window back");
    DialogFixture f;
    f.host.addSucceeds = false;
    StartAndAutoHide(f);
    ASSERT_EQ(f.dlg->IsTrayIconShown(), 0);
    f.host.addSucceeds = true;
    f.dlg->OnTaskbarCreated(false);
    EXPECT_EQ(f.dlg->IsTrayIconShown(), 1);
    f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
    EXPECT_TRUE(f.host.visible);
  }
  {
    SCOPED_TRACE("hidden, the add fails: the flag follows the result");
    DialogFixture f;
    StartAndAutoHide(f);
    // The flag goes from 1 to 0 here. Left at 1, it would make the next press try to delete an
    // icon that is not there.
    f.host.addSucceeds = false;
    f.dlg->OnTaskbarCreated(false);
    EXPECT_EQ(f.dlg->IsTrayIconShown(), 0);
    f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);  // no icon: nothing to delete, stays hidden
    EXPECT_EQ(f.host.deletes, 0);
    EXPECT_FALSE(f.host.visible);
  }
  {
    SCOPED_TRACE("shown: nothing");
    DialogFixture f;
    StartAndAutoHide(f);
    f.dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
    f.journal.clear();
    f.dlg->OnTaskbarCreated(true);
    EXPECT_TRUE(f.journal.empty());
    EXPECT_EQ(f.dlg->IsTrayIconShown(), 0);
  }
}

struct DispatchCase {
  long lParam;
  const char* expected;  // hook and coordinates, or null for none
};

// Of the right-button messages only the press and WM_CONTEXTMENU pass the position as read, and
// both reach the same hook. The right double click is mapped like the left ones: 10 + 100 and 20 +
// 200 give 110,220.
TEST(TrayDispatch, MouseMessagesReachTheirHooks) {
  // Cursor (10,20); ClientToScreen adds (100,200). Right-button messages pass the position
  // as read, the others map it once more.
  const std::vector<DispatchCase> cases = {
      {WM_MOUSEMOVE, "MouseMove 110,220"},
      {WM_LBUTTONDOWN, "LButtonDown 110,220"},
      {WM_LBUTTONDBLCLK, "LButtonDblClk 110,220"},
      {WM_RBUTTONDOWN, "RButtonDown 10,20"},
      {WM_CONTEXTMENU, "RButtonDown 10,20"},
      {WM_RBUTTONDBLCLK, "RButtonDblClk 110,220"},
      {WM_LBUTTONUP, nullptr},
      {WM_RBUTTONUP, nullptr},
      {0x0207, nullptr},
      {0, nullptr},
      {-1, nullptr},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.lParam);
    DialogFixture f;
    HookedDlg& dlg = f.Start<HookedDlg>();
    // Hides the window first, so that the check at the end can tell a restore from a window that
    // was visible all along.
    f.RunForMs(5);
    // The result is 1 for messages without a hook as well, -1 and 0 among them.
    EXPECT_EQ(dlg.OnTrayNotify(1, c.lParam), 1);
    if (c.expected) {
      EXPECT_EQ(dlg.calls, std::vector<std::string>{c.expected});
    } else {
      EXPECT_TRUE(dlg.calls.empty());
    }
    // Only the left press changes what the user sees.
    EXPECT_EQ(f.host.visible, c.lParam == WM_LBUTTONDOWN);
  }
}

// The record's uID is 1. A message for another id is answered with 1 but reaches no hook, so the
// window stays hidden.
TEST(TrayDispatch, AnotherIconIdIsIgnored) {
  for (unsigned long id : {0ul, 2ul, 0x5150ul}) {
    SCOPED_TRACE(id);
    DialogFixture f;
    HookedDlg& dlg = f.Start<HookedDlg>();
    f.RunForMs(5);
    EXPECT_EQ(dlg.OnTrayNotify(id, WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(dlg.calls.empty());
    EXPECT_FALSE(f.host.visible);
  }
}

// The expected points fit (client - icon + 1) / 2 on each axis. For 160x30 and a 32x32 icon that
// is 129 / 2 = 64 and -1 / 2 = 0. With an empty client area it is -31 / 2 = -15, where rounding
// down would give -16.
TEST(TrayPaint, IconPositionTruncatesTowardZero) {
  struct Case {
    Size client, icon;
    Point at;
  };
  for (const Case& c : {Case{{160, 30}, {32, 32}, {64, 0}}, Case{{32, 32}, {32, 32}, {0, 0}},
                        Case{{33, 34}, {32, 32}, {1, 1}}, Case{{0, 0}, {32, 32}, {-15, -15}},
                        Case{{31, 29}, {32, 32}, {0, -1}}, Case{{100, 100}, {16, 16}, {42, 42}}}) {
    SCOPED_TRACE(std::to_string(c.client.cx) + "x" + std::to_string(c.client.cy));
    EXPECT_EQ(IconDrawPosition(c.client, c.icon), c.at);
  }
}

TEST(TrayPaint, MinimisedWindowDrawsItsIconElseDefaultPainting) {
  DialogFixture f;
  f.Start();
  f.journal.clear();
  f.dlg->OnPaint();
  EXPECT_EQ(f.journal, Journal{"DefaultPaint"});
  f.host.iconic = true;
  f.journal.clear();
  f.dlg->OnPaint();
  // The host's handle for a loaded icon is 0x1000 plus the resource id. With id 128 that is 4224,
  // so the journal reads "DrawIcon 4224".
  const std::string icon = std::to_string(0x1000 + IDR_MAINFRAME);
  // The background is erased before the icon is drawn; the other way round would wipe the icon
  // out. DefaultPaint must not appear as well.
  EXPECT_EQ(f.journal, (Journal{"EraseIconBackground", "DrawIcon " + icon}));
  EXPECT_EQ(f.host.drawnAt, (Point{64, 0}));
  EXPECT_EQ(f.dlg->OnQueryDragIcon(), static_cast<IconHandle>(0x1000 + IDR_MAINFRAME));
}

}  // namespace
}  // namespace tolvane::testing
