// The dialog's side of the connection status: the tray tip follows every change (kept while
// the window is shown, there again when the icon comes back), the host hears each change
// once, and a reason the user can fix is notified once.
#include <gtest/gtest.h>

#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

const OsError kDenied{OsErrorKind::AccessDenied, 13, "Permission denied"};
const std::string kRefusedTip = "Tolvane\nCOM5 (/dev/sim/COM5) cannot be opened: Permission denied";

class DialogStatus : public DialogFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    files.files[iniPath] =
        "[COM]\r\n5\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n1\r\n"
        "[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n"
        "[FEEDBACK]\r\n1\r\n";
    serial.SetOpenErrorFix("Join the group dialout");
    Start();
  }
  // The window back from the tray (no icon), then COM5 refused for a second and a half.
  void RefusedWhileTheWindowIsShown() {
    RunForMs(500);
    dlg->OnTrayNotify(TRAY_ICON_ID, WM_LBUTTONDOWN);
    ASSERT_FALSE(host.trayIconShown);
    serial.Appear("COM5");
    serial.SetOpenError("COM5", kDenied);
    RunForMs(1500);
  }
};

TEST_F(DialogStatus, TipFollowsTheStatusWhileTheIconIsShown) {
  RunForMs(500);  // auto-hide: the icon is there, no status yet
  ASSERT_TRUE(host.trayIconShown);
  EXPECT_EQ(host.trayTip, "");
  RunForMs(1000);
  EXPECT_EQ(host.trayTip, "Tolvane\nwaiting for COM5");
  serial.Appear("COM5");
  RunForMs(1000);
  EXPECT_EQ(host.trayTip, "Tolvane\nconnected to COM5 (/dev/sim/COM5)");
  EXPECT_EQ(dlg->Nid().uFlags & NIF_TIP, NIF_TIP);
  RunForMs(5000);
  EXPECT_EQ(host.modifies, 2) << "no modify without a change";
  EXPECT_EQ(host.statusLines,
            (std::vector<std::string>{"waiting for COM5", "connected to COM5 (/dev/sim/COM5)"}));
}

TEST_F(DialogStatus, AChangeWhileTheWindowIsShownIsShownWhenTheIconComesBack) {
  RefusedWhileTheWindowIsShown();
  EXPECT_EQ(host.notifications.size(), 0u) << "no icon to show it on yet";
  EXPECT_EQ(std::string(dlg->Nid().szTip), kRefusedTip);
  dlg->OnHide();
  EXPECT_EQ(host.trayTip, kRefusedTip);
  EXPECT_EQ(host.notifications,
            (std::vector<std::string>{"COM5 cannot be opened | Permission denied. Join the "
                                      "group dialout."}));
}

TEST_F(DialogStatus, ANotificationOvertakenWhileTheWindowIsShownIsDropped) {
  RefusedWhileTheWindowIsShown();
  serial.SetOpenError("COM5", {});
  RunForMs(1000);  // connected before the icon came back
  dlg->OnHide();
  EXPECT_EQ(host.notifications.size(), 0u);
  EXPECT_EQ(host.trayTip, "Tolvane\nconnected to COM5 (/dev/sim/COM5)");
}

TEST_F(DialogStatus, AFixableReasonIsNotifiedOncePerReason) {
  serial.Appear("COM5");
  serial.SetOpenError("COM5", kDenied);
  RunForMs(5500);
  EXPECT_EQ(host.notifications.size(), 1u);
  // Another reason is news; the same one again after a retry is not.
  serial.SetOpenError("COM5", {});
  serial.SetHeldByOther("COM5", true);
  RunForMs(3000);
  EXPECT_EQ(host.notifications.size(), 2u);
  serial.SetHeldByOther("COM5", false);
  serial.SetOpenError("COM5", kDenied);
  RunForMs(3000);
  EXPECT_EQ(host.notifications.size(), 3u);
  // A connection resets it: the same refusal afterwards is notified again.
  serial.SetOpenError("COM5", {});
  RunForMs(1000);
  serial.SetOpenError("COM5", kDenied);
  serial.FailNext(sim::SerialOp::WriteFile, 1);
  RunForMs(3000);
  EXPECT_EQ(host.notifications.size(), 4u);
  // Not fixable by the user: no notification, the tip still says why.
  serial.SetOpenError("COM5", {OsErrorKind::Other, 5, "Input/output error"});
  RunForMs(3000);
  EXPECT_EQ(host.notifications.size(), 4u);
  EXPECT_EQ(host.trayTip, "Tolvane\nCOM5 (/dev/sim/COM5) cannot be opened: Input/output error");
}

TEST_F(DialogStatus, AnotherPortResetsTheNotifiedReason) {
  serial.Appear("COM5");
  serial.SetOpenError("COM5", kDenied);
  RunForMs(2500);
  ASSERT_EQ(host.notifications.size(), 1u);
  // Away (COM6 is not there) and back: the same refusal is news again.
  UserSelect(IDC_COM_PORT, 6);
  RunForMs(1000);
  UserSelect(IDC_COM_PORT, 5);
  RunForMs(2000);
  EXPECT_EQ(host.notifications.size(), 2u);
}

// A save that fails is told once per reason, with the file and the system's words; the
// settings in force stay, and a save that works again clears it.
TEST_F(DialogStatus, AFailedSaveIsToldOncePerReason) {
  RunForMs(1500);  // the icon and the first status
  const std::string full = "Settings cannot be saved | " + iniPath +
                           ": No space left on device. The settings in force hold until Tolvane "
                           "ends; the next start would lose the changes.";
  const std::string denied = "Settings cannot be saved | " + iniPath +
                             ": Permission denied. The settings in force hold until Tolvane "
                             "ends; the next start would lose the changes.";
  const struct {
    const char* name;
    std::size_t writeLimit;
    bool replaceFails;
    std::vector<std::string> notifications;  // all so far
    std::string lastLine;
    std::string tip;
  } steps[] = {
      {"disk full",
       0,
       false,
       {full},
       "settings not saved to " + iniPath +
           ": No space left on device; the settings in force hold until Tolvane ends",
       "Tolvane\nsettings not saved: No space left on device\nwaiting for COM5"},
      {"the same again: no news", 0, false, {full}, "", ""},
      {"another reason",
       SIZE_MAX,
       true,
       {full, denied},
       "settings not saved to " + iniPath +
           ": Permission denied; the settings in force hold until Tolvane ends",
       "Tolvane\nsettings not saved: Permission denied\nwaiting for COM5"},
      {"saved again",
       SIZE_MAX,
       false,
       {full, denied},
       "settings saved again to " + iniPath,
       "Tolvane\nwaiting for COM5"},
      {"failing anew is news", 0, false, {full, denied, full}, "", ""},
  };
  int times1 = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    files.writeLimit = step.writeLimit;
    files.replaceFails = step.replaceFails;
    const std::size_t linesBefore = host.statusLines.size();
    const std::string kept = files.files[iniPath];
    times1 = times1 % 5 + 1;
    UserSelect(IDC_TIMES1, times1 - 1);
    EXPECT_EQ(dlg->Settings().times1, times1) << "in force whatever the save did";
    EXPECT_EQ(host.notifications, step.notifications);
    if (!step.lastLine.empty()) {
      ASSERT_EQ(host.statusLines.size(), linesBefore + 1);
      EXPECT_EQ(host.statusLines.back(), step.lastLine);
      EXPECT_EQ(host.trayTip, step.tip);
    } else if (step.notifications.size() == 1) {
      EXPECT_EQ(host.statusLines.size(), linesBefore);
    }
    if (step.writeLimit == 0 || step.replaceFails) {
      EXPECT_EQ(files.files[iniPath], kept) << "the old file stays whole";
    }
  }
}

// A settings file that is there but cannot be read whole may be the user's only copy: the
// program runs on the defaults, says why once, and never saves over it in that run. A file
// that reads but holds junk is rewritten as ever.
TEST(DialogStart, AFileThatCannotBeReadWholeIsNeverSavedOver) {
  const std::string big = "[COM]\r\n5\r\n" + std::string(2u << 20, 'x');
  const std::string half = "[COM]\r\n5\r\n[TIMES1]\r\n3\r\n";
  const struct {
    const char* name;
    std::string content;
    bool readFails;
    std::string line;  // the first status line; empty: the file is rewritten
  } cases[] = {
      {"too large", big, false,
       "settings not read from /home/user/.config/tolvane/tolvane.ini: it holds " +
           std::to_string(big.size()) +
           " bytes, more than the 1048576 a settings file may have; the defaults apply and the "
           "file is left as it is: changes are not saved until it is mended or removed"},
      {"read error", half, true,
       "settings not read from /home/user/.config/tolvane/tolvane.ini: Input/output error; the "
       "defaults apply and the file is left as it is: changes are not saved until it is mended "
       "or removed"},
      {"junk", "\x01\xff[COM\r\nzz\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogFixture f;
    f.files.files[f.iniPath] = c.content;
    if (c.readFails) f.files.readFails.insert(f.iniPath);
    f.Start();
    EXPECT_EQ(f.dlg->Settings().comName, "COM0") << "the defaults apply";
    if (c.line.empty()) {
      EXPECT_EQ(f.File(), kDefaultText);
      EXPECT_FALSE(f.dlg->LastSaveFailure());
      continue;
    }
    EXPECT_EQ(f.host.statusLines, std::vector<std::string>{c.line});
    f.RunForMs(500);  // the icon, and the notification with it
    ASSERT_EQ(f.host.notifications.size(), 1u);
    EXPECT_EQ(f.host.notifications[0].rfind("Settings file cannot be read | ", 0), 0u);
    EXPECT_NE(f.host.trayTip.find("settings file unreadable, not saved: "), std::string::npos);
    for (int times = 2; times <= 4; ++times) f.UserSelect(IDC_TIMES1, times - 1);
    EXPECT_EQ(f.dlg->Settings().times1, 4) << "changes are in force all the same";
    EXPECT_EQ(f.File(), c.content) << "the file is left as it is";
    EXPECT_EQ(f.host.statusLines.size(), 1u) << "said once";
    EXPECT_EQ(f.host.notifications.size(), 1u);
  }
}

// Without the port watch nothing would ever connect: the dialog says so and ends with -1,
// which the program turns into a non-zero exit.
TEST(DialogStart, ARefusedTimerEndsTheDialog) {
  DialogFixture f;
  f.simTimers.FailSetTimer(true);
  f.Start();
  EXPECT_EQ(f.host.ended, -1);
  EXPECT_EQ(f.messages.shown,
            std::vector<std::string>{"Cannot start the timers that watch the port."});
}

}  // namespace
}  // namespace tolvane::testing
