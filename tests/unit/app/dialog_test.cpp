// The main dialog's start-up, its saves and the settings in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/ids.h"
#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

using Journal = std::vector<std::string>;

// With no settings file in memory, start-up falls back to the defaults and writes them out in a
// single save. JournalFiles counts a save only when the rename over the file succeeds, so the
// count of 1 means one completed write.
TEST(DialogStartup, FirstStartWithoutFileWritesTheDefaultTextOnce) {
  DialogFixture f;
  f.Start();
  EXPECT_EQ(f.files.saves, 1);
  EXPECT_EQ(f.File(), kDefaultText);
  // Port number 0 has three spellings: the list shows "none", the file holds "none", and the
  // setting in force is "COM0".
  EXPECT_EQ(f.host.Combo(IDC_COM_PORT).GetLBText(f.host.Combo(IDC_COM_PORT).GetCurSel()), "none");
  const ScannerSettings& s = f.dlg->Settings();
  EXPECT_EQ(s.comName, "COM0");
  EXPECT_EQ(s.termi1, "{ENTER}");
  EXPECT_EQ(s.termi2, "{NONE}");
  EXPECT_EQ(s.times1, 1);
  EXPECT_EQ(s.times2, 1);
  EXPECT_EQ(s.barterm, 13);
  // Each flag is 0 or 1, so a sum of 3 means all three boxes are checked.
  EXPECT_EQ(s.cutterm + s.filterlf + s.feedback, 3);
  EXPECT_TRUE(f.messages.shown.empty());
  EXPECT_EQ(f.dlg->IniPath(), f.iniPath);
}

// Loading sets all nine controls from the file, yet none of those changes may count as a user
// change; otherwise start-up would save once per control instead of once in total.
TEST(DialogStartup, AFileThatSetsEveryControlStillGivesExactlyOneWrite) {
  DialogFixture f;
  // LF line breaks and lower-case key names: loaded, then rewritten in the program's form.
  f.files.files[f.iniPath] =
      "[COM]\n12\n[TERMI1]\n{tab}\n[TERMI2]\n{ENTER}\n[TIMES1]\n3\n[TIMES2]\n20\n"
      "[BARTERM]\n10\n[CUTTERM]\n0\n[FILTERLF]\n0\n[FEEDBACK]\n0\n";
  f.Start();
  EXPECT_EQ(f.files.saves, 1);
  EXPECT_EQ(f.File(),
            "[COM]\r\n12\r\n[TERMI1]\r\n{TAB}\r\n[TERMI2]\r\n{ENTER}\r\n[TIMES1]\r\n3\r\n"
            "[TIMES2]\r\n20\r\n[BARTERM]\r\n10\r\n[CUTTERM]\r\n0\r\n[FILTERLF]\r\n0\r\n"
            "[FEEDBACK]\r\n0\r\n");
  const ScannerSettings& s = f.dlg->Settings();
  EXPECT_EQ(s.comName, "COM12");
  EXPECT_EQ(s.termi1, "{TAB}");
  EXPECT_EQ(s.termi2, "{ENTER}");
  EXPECT_EQ(s.times1, 3);
  EXPECT_EQ(s.times2, 20);
  EXPECT_EQ(s.barterm, 10);
  EXPECT_EQ(s.cutterm, 0);
  EXPECT_EQ(s.filterlf, 0);
  EXPECT_EQ(s.feedback, 0);
}

// The journal is shared by the host, the timers and the files, so one comparison fixes the order
// across all three. Binding goes to bindOrder and not to the journal, which is why it is checked
// separately.
TEST(DialogStartup, StepsRunInOrder) {
  DialogFixture f;
  f.Start();
  // Binding order of the nine controls.
  EXPECT_EQ(f.host.bindOrder,
            (std::vector<int>{IDC_FILTERLF, IDC_CUTTERM, IDC_FEEDBACK, IDC_BARTERM, IDC_TIMES2,
                              IDC_TIMES1, IDC_TERMI2, IDC_TERMI1, IDC_COM_PORT}));
  // FakeHost answers LoadIcon with 0x1000 plus the resource id, so resource 128 gives handle 4224,
  // and both window icons must carry that number.
  const std::string icon = std::to_string(0x1000 + IDR_MAINFRAME);
  // The whole journal is compared, so an added, missing or moved call during start-up fails here.
  // The save comes before either timer is set.
  EXPECT_EQ(f.journal, (Journal{"LoadIcon 128",  // construction
                                "SetWindowIcon big " + icon, "SetWindowIcon small " + icon, "save",
                                "LoadIcon 128",  // SetTrayIcon
                                "SetTimer 101 1000", "SetTimer 103 1"}));
  // The tray record has its icon once initialisation is over; nothing is shown yet.
  EXPECT_EQ(f.dlg->Nid().uFlags, NIF_MESSAGE | NIF_ICON);
  EXPECT_EQ(f.host.adds, 0);
  EXPECT_TRUE(f.host.visible);
}

// Other tests select by index and rely on these positions: port index 7 is COM7, key index 7 is
// {ENTER}, count index 4 is 5, and a terminator's index equals its byte value.
TEST(DialogStartup, ListsHoldTheirItemsInOrder) {
  DialogFixture f;
  f.Start();
  const ComboBoxModel& port = f.host.Combo(IDC_COM_PORT);
  // 256 entries are "none" plus COM1 to COM255. The assertion stops the test here if the count is
  // wrong, before the last index is read.
  ASSERT_EQ(port.GetCount(), 256);
  EXPECT_EQ(port.GetLBText(0), "none");
  EXPECT_EQ(port.GetLBText(1), "COM1");
  EXPECT_EQ(port.GetLBText(255), "COM255");
  for (int id : {IDC_TERMI1, IDC_TERMI2}) {
    EXPECT_EQ(f.host.Combo(id).GetCount(), 37);
    EXPECT_EQ(f.host.Combo(id).GetLBText(0), "{NONE}");
    EXPECT_EQ(f.host.Combo(id).GetLBText(7), "{ENTER}");
  }
  for (int id : {IDC_TIMES1, IDC_TIMES2}) {
    EXPECT_EQ(f.host.Combo(id).GetCount(), 20);
    EXPECT_EQ(f.host.Combo(id).GetLBText(19), "20");
  }
  EXPECT_EQ(f.host.Combo(IDC_BARTERM).GetCount(), 256);
  EXPECT_EQ(f.host.Combo(IDC_BARTERM).GetLBText(255), "255");
}

// One row of the table below: act plays the user through the fixture, inForce judges the resulting
// settings, and fileHas is text the saved file must contain. A null fileHas skips the file check.
struct UserChange {
  const char* name;
  std::function<void(DialogFixture&)> act;
  std::function<bool(const ScannerSettings&)> inForce;
  const char* fileHas;  // "[HEADER]\r\nvalue\r\n"
};

TEST(DialogChanges, EachUserChangeWritesOnceAndTheSettingFollows) {
  const std::vector<UserChange> cases = {
      {"port COM7", [](DialogFixture& f) { f.UserSelect(IDC_COM_PORT, 7); },
       [](const ScannerSettings& s) { return s.comName == "COM7"; }, "[COM]\r\n7\r\n"},
      {"port COM255", [](DialogFixture& f) { f.UserSelect(IDC_COM_PORT, 255); },
       [](const ScannerSettings& s) { return s.comName == "COM255"; }, "[COM]\r\n255\r\n"},
      {"port none",
       [](DialogFixture& f) {
         // "none" is already selected after a default start, so another port is chosen first to
         // make the return to "none" a real change. This case therefore saves twice.
         f.UserSelect(IDC_COM_PORT, 3);
         f.UserSelect(IDC_COM_PORT, 0);
       },
       [](const ScannerSettings& s) { return s.comName == "COM0"; }, "[COM]\r\nnone\r\n"},
      {"first key {END}", [](DialogFixture& f) { f.UserSelect(IDC_TERMI1, 6); },
       [](const ScannerSettings& s) { return s.termi1 == "{END}"; }, "[TERMI1]\r\n{END}\r\n"},
      {"second key {ENTER}", [](DialogFixture& f) { f.UserSelect(IDC_TERMI2, 7); },
       [](const ScannerSettings& s) { return s.termi2 == "{ENTER}"; }, "[TERMI2]\r\n{ENTER}\r\n"},
      {"first count 5", [](DialogFixture& f) { f.UserSelect(IDC_TIMES1, 4); },
       [](const ScannerSettings& s) { return s.times1 == 5; }, "[TIMES1]\r\n5\r\n"},
      {"second count 20", [](DialogFixture& f) { f.UserSelect(IDC_TIMES2, 19); },
       [](const ScannerSettings& s) { return s.times2 == 20; }, "[TIMES2]\r\n20\r\n"},
      {"terminator 0", [](DialogFixture& f) { f.UserSelect(IDC_BARTERM, 0); },
       [](const ScannerSettings& s) { return s.barterm == 0; }, "[BARTERM]\r\n0\r\n"},
      {"terminator 255", [](DialogFixture& f) { f.UserSelect(IDC_BARTERM, 255); },
       [](const ScannerSettings& s) { return s.barterm == 255; }, "[BARTERM]\r\n255\r\n"},
      {"cut terminator off", [](DialogFixture& f) { f.UserClick(IDC_CUTTERM); },
       [](const ScannerSettings& s) { return s.cutterm == 0 && s.filterlf == 1; },
       "[CUTTERM]\r\n0\r\n"},
      {"filter LF off", [](DialogFixture& f) { f.UserClick(IDC_FILTERLF); },
       [](const ScannerSettings& s) { return s.filterlf == 0 && s.feedback == 1; },
       "[FILTERLF]\r\n0\r\n"},
      {"feedback off", [](DialogFixture& f) { f.UserClick(IDC_FEEDBACK); },
       [](const ScannerSettings& s) { return s.feedback == 0 && s.cutterm == 1; },
       "[FEEDBACK]\r\n0\r\n"},
      {"feedback off and on",
       [](DialogFixture& f) {
         // UserClick toggles the box, so two clicks go from 1 to 0 and back to 1, with a save for
         // each.
         f.UserClick(IDC_FEEDBACK);
         f.UserClick(IDC_FEEDBACK);
       },
       [](const ScannerSettings& s) { return s.feedback == 1; }, "[FEEDBACK]\r\n1\r\n"},
  };
  for (const UserChange& c : cases) {
    SCOPED_TRACE(c.name);
    DialogFixture f;
    f.Start();
    // Start-up has already saved once, so the counts are taken relative to this point.
    const int before = f.files.saves;
    const int before_journal = static_cast<int>(f.journal.size());
    c.act(f);
    // One save per user action.
    const int actions =
        static_cast<int>(std::count(f.journal.begin() + before_journal, f.journal.end(), "save"));
    // The counter and the journal entry are updated together in JournalFiles. Cases with two
    // actions save more than once, so the next check sets only a lower bound;
    // OneSavePerStepThroughAList checks the exact number.
    EXPECT_EQ(f.files.saves - before, actions);
    EXPECT_GE(actions, 1);
    EXPECT_TRUE(c.inForce(f.dlg->Settings()));
    if (c.fileHas) {
      EXPECT_NE(f.File().find(c.fileHas), std::string::npos) << f.File();
    }
  }
}

// The total is the start-up save plus one per step: after step 5 there are 6 saves and COM5 is in
// force.
TEST(DialogChanges, OneSavePerStepThroughAList) {
  DialogFixture f;
  f.Start();
  for (int step = 1; step <= 5; ++step) {
    f.UserSelect(IDC_COM_PORT, step);
    EXPECT_EQ(f.files.saves, 1 + step);
    EXPECT_EQ(f.dlg->Settings().comName, "COM" + std::to_string(step));
  }
}

// Changing a model directly skips OnSettingChanged, the call by which the host reports a user's
// action. The controls then differ from the settings in force until the next such call.
TEST(DialogChanges, ProgramChangesWriteNothingAndChangeNoSetting) {
  DialogFixture f;
  f.Start();
  f.host.Combo(IDC_COM_PORT).SetCurSel(9);
  // The search begins before the first item, so "10" is met ahead of "100" to "109".
  f.host.Combo(IDC_BARTERM).SelectString(-1, "10");
  f.host.Check(IDC_FEEDBACK).SetCheck(BST_UNCHECKED);
  EXPECT_EQ(f.files.saves, 1);
  EXPECT_EQ(f.File(), kDefaultText);
  EXPECT_EQ(f.dlg->Settings().comName, "COM0");
  EXPECT_EQ(f.dlg->Settings().feedback, 1);
  // The next user change takes every control as it stands.
  f.UserClick(IDC_CUTTERM);
  EXPECT_EQ(f.dlg->Settings().comName, "COM9");
  EXPECT_EQ(f.dlg->Settings().barterm, 10);
  EXPECT_EQ(f.dlg->Settings().feedback, 0);
}

// A failed save must not undo the change or open a message box. The settings in force then run
// ahead of the file until a later save succeeds.
TEST(DialogChanges, ReadOnlyFileKeepsTheChangeInForceSilently) {
  DialogFixture f;
  f.files.files[f.iniPath] = kDefaultText;
  f.files.readOnly.insert(f.iniPath);
  f.Start();
  // Even the start-up save fails here, so the count begins at 0 instead of the usual 1.
  EXPECT_EQ(f.files.saves, 0);
  f.UserSelect(IDC_COM_PORT, 7);
  f.UserClick(IDC_FEEDBACK);
  EXPECT_EQ(f.dlg->Settings().comName, "COM7");
  EXPECT_EQ(f.dlg->Settings().feedback, 0);
  EXPECT_EQ(f.files.saves, 0);
  EXPECT_EQ(f.File(), kDefaultText);
  EXPECT_TRUE(f.messages.shown.empty());
  // Once the file can be written again, the next change saves everything in force.
  f.files.readOnly.clear();
  f.UserSelect(IDC_TIMES1, 1);
  EXPECT_EQ(f.files.saves, 1);
  EXPECT_NE(f.File().find("[COM]\r\n7\r\n"), std::string::npos);
  EXPECT_NE(f.File().find("[FEEDBACK]\r\n0\r\n"), std::string::npos);
}

// An index of -1 means no selection. A save in that state must reuse the last selected item, not
// fall back to "none" or to a count of 1.
TEST(DialogChanges, AListWithoutSelectionKeepsItsLastItemInForce) {
  DialogFixture f;
  f.Start();
  f.UserSelect(IDC_COM_PORT, 7);
  f.UserSelect(IDC_TIMES1, 2);
  // Typing into the edit fields clears the selections; typed text is never read.
  f.host.Combo(IDC_COM_PORT).SetCurSel(-1);
  f.host.Combo(IDC_TIMES1).SetCurSel(-1);
  f.UserClick(IDC_FEEDBACK);
  EXPECT_EQ(f.dlg->Settings().comName, "COM7");
  EXPECT_EQ(f.dlg->Settings().times1, 3);
  // Including the next header in the search shows that the value is exactly 7 and that [TERMI1]
  // follows directly.
  EXPECT_NE(f.File().find("[COM]\r\n7\r\n[TERMI1]"), std::string::npos) << f.File();
  EXPECT_NE(f.File().find("[TIMES1]\r\n3\r\n"), std::string::npos) << f.File();
  EXPECT_EQ(f.dlg->PortInForce(), 7);
  // The connection follows the port in force too: COM7 opens although nothing is selected.
  f.serial.Appear("COM7");
  // 1100 ms of virtual time is longer than the 1000 ms period of timer 101, which start-up sets.
  f.RunForMs(1100);
  EXPECT_EQ(f.dlg->Serial().m_bOpen, 1);
  EXPECT_EQ(f.serial.LastOpenedPath(), "//./COM7");
}

// The scan ends in byte 13, the default terminator, which is cut off; the "\r" that is typed comes
// from the {ENTER} suffix, sent once. GatheredText must be empty afterwards, or the next barcode
// would start with leftovers.
TEST(DialogRun, ABarcodeOnTheSelectedPortIsTypedWithItsSuffix) {
  DialogFixture f;
  f.Start();
  f.serial.Appear("COM5");
  f.UserSelect(IDC_COM_PORT, 5);
  f.UserClick(IDC_FEEDBACK);
  f.RunForMs(1500);
  ASSERT_EQ(f.dlg->Serial().m_bOpen, 1);
  f.serial.Arrive("COM5", f.clock.NowUs() + 10000, "4006381333931\r");
  f.RunForMs(2000);
  EXPECT_EQ(f.keyboard.TypedText(), "4006381333931\r");
  EXPECT_STREQ(f.dlg->GatheredText(), "");
  // Keep-alive bytes only: the feedback box was cleared before the barcode came.
  for (const auto& w : f.serial.Writes()) EXPECT_EQ(w.byte, KEEP_ALIVE_BYTE);
}

// Barcodes scanned at a locked screen go nowhere: the user reads why where a status is read,
// once for the lock and once with the count when it ends.
TEST(DialogRun, BarcodesDroppedAtALockedScreenAreSaidInTheTipNotificationAndStatus) {
  // Feedback stays switched on here, unlike in the test above, so finding only keep-alive bytes
  // shows that a dropped barcode is not acknowledged to the scanner.
  DialogFixture f;
  f.Start();
  f.serial.Appear("COM5");
  f.UserSelect(IDC_COM_PORT, 5);
  f.RunForMs(1500);
  f.dlg->OnHide();  // in the tray
  f.session.LockedHint(true);
  // Two scans are dropped under one lock: the notification list must still hold a single entry,
  // and the message at unlock must report 2.
  for (int i = 0; i < 2; ++i) {
    f.serial.Arrive("COM5", f.clock.NowUs() + 10000, "4006381333931\r");
    f.RunForMs(2000);
  }
  EXPECT_EQ(f.keyboard.TypedText(), "");
  for (const auto& w : f.serial.Writes()) EXPECT_EQ(w.byte, KEEP_ALIVE_BYTE) << "no feedback";
  const std::string locked = "barcodes are not typed: the screen is locked";
  EXPECT_NE(std::string(f.dlg->Nid().szTip).find(locked), std::string::npos) << f.dlg->Nid().szTip;
  EXPECT_EQ(f.host.notifications, (std::vector<std::string>{"Tolvane | " + locked}));

  // No virtual time passes before the checks below, so the tip and the messages have to change
  // within this call.
  f.session.LockedHint(false);
  EXPECT_EQ(std::string(f.dlg->Nid().szTip).find(locked), std::string::npos) << f.dlg->Nid().szTip;
  const std::string back = "typing again; 2 barcodes were not typed (the screen is locked)";
  EXPECT_EQ(f.host.statusLines.back(), back);
  EXPECT_EQ(f.host.notifications.back(), "Tolvane | " + back);
  f.serial.Arrive("COM5", f.clock.NowUs() + 10000, "42\r");
  f.RunForMs(2000);
  // The typed text covers the whole test, so this also shows that the two dropped barcodes are not
  // typed late.
  EXPECT_EQ(f.keyboard.TypedText(), "42\r");
}

// Start-up sets timers 101 and 103. Ticks with other ids are passed straight to the application
// and must leave the journal unchanged.
TEST(DialogRun, TimersTicksOtherThanOursDoNothing) {
  DialogFixture f;
  f.Start();
  const Journal before = f.journal;
  f.app->OnTimer(104);
  f.app->OnTimer(0);
  EXPECT_EQ(f.journal, before);
  EXPECT_TRUE(f.host.visible);
}

// The fake EndDialog only stores the result, so both ways of closing can be tried on one dialog.
// The save count stays at 1 because closing writes nothing.
TEST(DialogRun, EnterEscAndCloseBoxEndTheDialog) {
  DialogFixture f;
  f.Start();
  f.dlg->OnOK();
  EXPECT_EQ(f.host.ended, IDOK);
  f.dlg->OnCancel();
  EXPECT_EQ(f.host.ended, IDCANCEL);
  EXPECT_EQ(f.files.saves, 1);
}

TEST(DialogRun, SystemCommandsGoToDefaultProcessing) {
  DialogFixture f;
  f.Start();
  // The journal prints the command in decimal: 0xF060 is 61536.
  f.dlg->OnSysCommand(0xF060, 0);
  EXPECT_EQ(f.journal.back(), "DefaultSysCommand 61536");
}

}  // namespace
}  // namespace tolvane::testing
