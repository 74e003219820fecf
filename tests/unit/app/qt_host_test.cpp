// The Qt host on Qt's offscreen platform: the window's controls, the defaults, and which
// widget signals save (the user's) and which do not (the program's own).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/dialog_template.h"
#include "app/qt/qt_dialog_host.h"
#include "app/qt/qt_timers.h"
#include "app/tolvane_dlg.h"
#include "common/ids.h"
#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

// Drives the real Qt window, its timers and the dialog over a simulated serial port, keyboard and
// file store. Start builds the application, then the dialog on it, and then starts the host, and
// has to run before a test touches a control. Input sent to a widget passes through the host to
// the dialog, and the tests read its effect in the dialog's settings, the count of saves and the
// text of the file. The timers run in real time, so whatever depends on them is awaited with Pump.
// The last test exercises the timers alone.
class QtHostTest : public ::testing::Test {
 public:
  // Members are built in the order of declaration, so the journal, the clock and the timers have
  // to stand above the members constructed from them.
  std::vector<std::string> journal;
  sim::VirtualClock clock;
  sim::SimSerial serial{clock};
  sim::RecorderKeyboard keyboard{clock};
  JournalFiles files{journal};
  RecordingMessages messages;
  QtTimers timers;
  QtDialogHost host{timers};
  const std::string iniPath = "/cfg/tolvane.ini";
  // Declared after the host and the timers and before the dialog: destruction runs backwards, so
  // the dialog goes first, then the application, then what both were built on.
  std::unique_ptr<CTolvaneApp> app;
  std::unique_ptr<CTolvaneDlg> dlg;

  // May be called again within one test, which replaces the dialog and the application but keeps
  // the host and the files. The notification area is claimed to exist unless a test says
  // otherwise, since the offscreen platform has none.
  void Start(std::optional<bool> notificationArea = true) {
    host.OverrideNotificationArea(notificationArea);
    dlg.reset();  // the dialog leaves the application it observes first
    app = std::make_unique<CTolvaneApp>(RunSetup{.serial = serial,
                                                 .deviceNames = &serial,
                                                 .keyboard = keyboard,
                                                 .files = files,
                                                 .iniPath = iniPath},
                                        timers, messages);
    dlg = std::make_unique<CTolvaneDlg>(host, *app);
    // A failed ASSERT in a helper leaves only the helper: the test that called Start goes on after
    // it.
    ASSERT_TRUE(host.Start(*dlg));
  }
  // A test that never called Start, or that has already finished the host and reset the dialog,
  // has nothing left to finish.
  void TearDown() override {
    if (dlg) host.Finish();
  }
  // Lets Qt run until `done` holds (or a generous limit passes: never a timing assertion).
  template <typename Pred>
  bool Pump(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QTest::qWait(5);
    // Asked once more after the loop, so a condition that came true during the last wait still
    // counts.
    return done();
  }
  // Gives null when the control is of another class, so a wrong id shows up as a crash or a failed
  // ASSERT and not as a wrong value.
  QComboBox* Combo(int id) { return qobject_cast<QComboBox*>(host.Control(id)); }
  QCheckBox* Check(int id) { return qobject_cast<QCheckBox*>(host.Control(id)); }
  std::string File() { return files.files[iniPath]; }
};

TEST_F(QtHostTest, TheWindowHasTheTemplatesControls) {
  Start();
  EXPECT_EQ(host.windowTitle(), "Tolvane v1.0");
  const auto& controls = MainDialogTemplate().controls;
  // Every child control, in creation order, matches the template entry at the same place.
  QList<QWidget*> made;
  // Direct children only: the edit field inside a combo box belongs to the box and is not met
  // here.
  for (QObject* child : host.children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // The property marks the widgets made from the template; other children of the window are
    // passed over.
    if (w && w->property("controlId").isValid()) made.push_back(w);
  }
  // An ASSERT, because the loop below indexes one list by the length of the other.
  ASSERT_EQ(made.size(), static_cast<qsizetype>(controls.size()));
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const TemplateControl& c = controls[i];
    QWidget* w = made[static_cast<qsizetype>(i)];
    SCOPED_TRACE(std::to_string(i + 1) + " " + std::string(c.text));
    EXPECT_EQ(w->property("controlId").toInt(), c.id);
    EXPECT_EQ(w->objectName().toStdString(), std::string(c.name));
    // Built from pointer and length, so the text needs no terminating zero.
    const QString text = QString::fromLatin1(c.text.data(), static_cast<qsizetype>(c.text.size()));
    switch (c.kind) {
      case ControlKind::PushButton:
        // The class is asserted before the casts that follow, which would otherwise dereference
        // null.
        ASSERT_TRUE(qobject_cast<QPushButton*>(w));
        EXPECT_EQ(qobject_cast<QPushButton*>(w)->text(), text);
        EXPECT_FALSE(qobject_cast<QPushButton*>(w)->isDefault());
        break;
      case ControlKind::GroupBox:
        ASSERT_TRUE(qobject_cast<QGroupBox*>(w));
        EXPECT_EQ(qobject_cast<QGroupBox*>(w)->title(), text);
        break;
      case ControlKind::StaticText:
        ASSERT_TRUE(qobject_cast<QLabel*>(w));
        EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), text);
        break;
      case ControlKind::CheckBox:
        ASSERT_TRUE(qobject_cast<QCheckBox*>(w));
        EXPECT_EQ(qobject_cast<QCheckBox*>(w)->text(), text);
        break;
      case ControlKind::DropDownList:
        ASSERT_TRUE(qobject_cast<QComboBox*>(w));
        EXPECT_TRUE(qobject_cast<QComboBox*>(w)->isEditable());
        // With NoInsert, Enter in the edit field adds no item, so the positions in the list keep
        // their meaning.
        EXPECT_EQ(qobject_cast<QComboBox*>(w)->insertPolicy(), QComboBox::NoInsert);
        break;
    }
    // Placed from dialog units through the font's base units.
    const DialogRect px = MapDialogRect(c.rect, host.BaseUnitX(), host.BaseUnitY());
    // The height is not compared. In a Windows template the height given for a drop-down list
    // covers its opened list, not just the closed field.
    EXPECT_EQ(w->x(), px.x);
    EXPECT_EQ(w->y(), px.y);
    EXPECT_EQ(w->width(), px.cx);
  }
  const DialogRect client =
      MapDialogRect(MainDialogTemplate().rect, host.BaseUnitX(), host.BaseUnitY());
  EXPECT_EQ(host.size(), QSize(client.cx, client.cy));
}

TEST_F(QtHostTest, TabOrderFollowsTheTemplateAndTheButtonHasTheFocus) {
  Start();
  std::vector<int> order;
  // The focus chain is a ring, so the walk can begin at any control; the button is the first
  // expected.
  QWidget* w = host.Control(IDC_HIDE);
  // The ring also holds widgets without an id, so more than ten steps may be needed; the guard
  // ends the walk if ten controls are never found.
  for (int guard = 0; guard < 200 && order.size() < 10; ++guard, w = w->nextInFocusChain()) {
    // Labels and group boxes carry an id as well but do not take the focus by Tab.
    if (w->property("controlId").isValid() && (w->focusPolicy() & Qt::TabFocus))
      order.push_back(w->property("controlId").toInt());
  }
  EXPECT_EQ(order,
            (std::vector<int>{IDC_HIDE, IDC_COM_PORT, IDC_TERMI1, IDC_TIMES1, IDC_TERMI2,
                              IDC_TIMES2, IDC_BARTERM, IDC_CUTTERM, IDC_FILTERLF, IDC_FEEDBACK}));
  // Asked of the window and not of the application, so the answer does not depend on the window
  // being active.
  EXPECT_EQ(host.focusWidget(), host.Control(IDC_HIDE));
}

TEST_F(QtHostTest, DefaultsShowAndTheFileIsWrittenOnce) {
  Start();
  struct Case {
    int id;
    int count;
    const char* text;
  };
  // The port list has "none" at index 0, so its 256 items end with COM255 at index 255.
  for (const Case& c : {Case{IDC_COM_PORT, 256, "none"}, Case{IDC_TERMI1, 37, "{ENTER}"},
                        Case{IDC_TERMI2, 37, "{NONE}"}, Case{IDC_TIMES1, 20, "1"},
                        Case{IDC_TIMES2, 20, "1"}, Case{IDC_BARTERM, 256, "13"}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Combo(c.id)->count(), c.count);
    EXPECT_EQ(Combo(c.id)->currentText(), c.text);
  }
  EXPECT_EQ(Combo(IDC_COM_PORT)->itemText(255), "COM255");
  for (int id : {IDC_CUTTERM, IDC_FILTERLF, IDC_FEEDBACK}) EXPECT_TRUE(Check(id)->isChecked());
  // Starting saves once. The other tests count on from this 1.
  EXPECT_EQ(files.saves, 1);
  EXPECT_EQ(File(), kDefaultText);
  EXPECT_FALSE(host.windowIcon().isNull());
  EXPECT_EQ(host.BigIcon(), static_cast<IconHandle>(IDR_MAINFRAME));
  EXPECT_EQ(host.SmallIcon(), static_cast<IconHandle>(IDR_MAINFRAME));
}

TEST_F(QtHostTest, AFileLoadedAtStartShowsInTheWidgets) {
  // Only three sections are present, so this also covers a file with the rest missing.
  files.files[iniPath] = "[COM]\r\n5\r\n[BARTERM]\r\n10\r\n[FEEDBACK]\r\n0\r\n";
  Start();
  EXPECT_EQ(Combo(IDC_COM_PORT)->currentText(), "COM5");
  EXPECT_EQ(Combo(IDC_BARTERM)->currentText(), "10");
  EXPECT_FALSE(Check(IDC_FEEDBACK)->isChecked());
  // A file that was read is written back once, just as a missing one is.
  EXPECT_EQ(files.saves, 1);
}

TEST_F(QtHostTest, ClickingACheckBoxSavesOncePerClick) {
  Start();
  QTest::mouseClick(Check(IDC_FEEDBACK), Qt::LeftButton);
  // One save from the start and one from the click. A second handler on the same signal would make
  // it 3.
  EXPECT_EQ(files.saves, 2);
  EXPECT_EQ(dlg->Settings().feedback, 0);
  EXPECT_NE(File().find("[FEEDBACK]\r\n0\r\n"), std::string::npos);
  QTest::mouseClick(Check(IDC_FEEDBACK), Qt::LeftButton);
  EXPECT_EQ(files.saves, 3);
  EXPECT_EQ(dlg->Settings().feedback, 1);
  // The space bar is a click too.
  Check(IDC_CUTTERM)->setFocus();
  QTest::keyClick(Check(IDC_CUTTERM), Qt::Key_Space);
  EXPECT_EQ(files.saves, 4);
  EXPECT_EQ(dlg->Settings().cutterm, 0);
}

TEST_F(QtHostTest, ArrowKeysInAListSaveOncePerStep) {
  Start();
  QComboBox* port = Combo(IDC_COM_PORT);
  port->setFocus();
  // The list starts at index 0, "none", so three steps down pass COM1 and COM2 to COM3 and bring
  // the saves from 1 to 4; the step up makes 5.
  QTest::keyClick(port, Qt::Key_Down);
  EXPECT_EQ(files.saves, 2);
  EXPECT_EQ(dlg->Settings().comName, "COM1");
  QTest::keyClick(port, Qt::Key_Down);
  QTest::keyClick(port, Qt::Key_Down);
  EXPECT_EQ(files.saves, 4);
  EXPECT_EQ(dlg->Settings().comName, "COM3");
  EXPECT_NE(File().find("[COM]\r\n3\r\n"), std::string::npos);
  QTest::keyClick(port, Qt::Key_Up);
  EXPECT_EQ(dlg->Settings().comName, "COM2");
  EXPECT_EQ(files.saves, 5);
}

TEST_F(QtHostTest, PickingAnItemSavesAndTheSettingFollows) {
  Start();
  emit Combo(IDC_TIMES1)->activated(4);  // what the drop-down list emits for a pick
  EXPECT_EQ(files.saves, 2);
  // Emitting the signal does not move the box's current index, so the 5 comes from the index the
  // signal carries: item 4 of a list that starts at 1.
  EXPECT_EQ(dlg->Settings().times1, 5);
  // In this list index and value agree at the start: item 0 is the code 0.
  emit Combo(IDC_BARTERM)->activated(0);
  EXPECT_EQ(dlg->Settings().barterm, 0);
  EXPECT_NE(File().find("[BARTERM]\r\n0\r\n"), std::string::npos);
}

TEST_F(QtHostTest, ProgramChangesNeverSave) {
  Start();
  // Widget changes made by code, and model changes that the widgets mirror.
  Combo(IDC_COM_PORT)->setCurrentIndex(9);
  // setChecked and toggle emit toggled but not clicked, and setCurrentIndex emits no activated, so
  // none of these looks like the user's doing.
  Check(IDC_CUTTERM)->setChecked(false);
  Check(IDC_FILTERLF)->toggle();
  EXPECT_EQ(files.saves, 1);
  // The widgets now differ from the settings: the list shows COM9 while the dialog still has COM0,
  // its name for no port.
  EXPECT_EQ(dlg->Settings().comName, "COM0");
  EXPECT_EQ(dlg->Settings().cutterm, 1);
}

TEST_F(QtHostTest, TypedTextIsNeverRead) {
  Start();
  QComboBox* port = Combo(IDC_COM_PORT);
  port->setFocus();
  // Selected first so that the typing replaces "none" instead of being added to it.
  port->lineEdit()->selectAll();
  QTest::keyClicks(port->lineEdit(), "COM7");
  // Shows that the keys arrived; without this the checks below would pass on a field that was
  // never typed in.
  EXPECT_EQ(port->currentText(), "COM7");
  // The edit field ends its editing (focus leaves it) holding the text of an item: that
  // selects nothing.
  emit port->lineEdit()->editingFinished();
  EXPECT_EQ(port->currentIndex(), 0);
  EXPECT_EQ(files.saves, 1);
  EXPECT_EQ(dlg->Settings().comName, "COM0");
  EXPECT_EQ(dlg->PortInForce(), 0);
  EXPECT_FALSE(host.Ended());
}

TEST_F(QtHostTest, EnterInAListEscAndTheCloseBoxEndTheDialog) {
  struct Case {
    const char* name;
    // Takes the fixture as a parameter, so the lambdas in the table need no capture.
    std::function<void(QtHostTest&)> act;
    int result;
  };
  const std::vector<Case> cases = {
      {"Enter in a list",
       [](QtHostTest& t) {
         t.Combo(IDC_TERMI2)->setFocus();
         QTest::keyClick(t.Combo(IDC_TERMI2), Qt::Key_Return);
       },
       IDOK},
      {"Enter on a check box",
       [](QtHostTest& t) {
         t.Check(IDC_FEEDBACK)->setFocus();
         // Key_Enter is the key of the numeric pad and Key_Return the main one; between them the
         // two Enter rows cover both.
         QTest::keyClick(t.Check(IDC_FEEDBACK), Qt::Key_Enter, Qt::KeypadModifier);
       },
       IDOK},
      {"Esc",
       [](QtHostTest& t) {
         t.Combo(IDC_BARTERM)->setFocus();
         QTest::keyClick(t.Combo(IDC_BARTERM), Qt::Key_Escape);
       },
       IDCANCEL},
      {"close box", [](QtHostTest& t) { t.host.close(); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtHostTest& t = *this;
    // Ends the previous row's dialog before Start replaces it. On the first row there is none yet.
    if (dlg) host.Finish();
    Start();
    // The count runs on across the rows, as the file store is kept, so each row compares with its
    // own value after Start.
    const int saves = files.saves;
    c.act(t);
    EXPECT_TRUE(host.Ended());
    EXPECT_EQ(host.Result(), c.result);
    EXPECT_EQ(files.saves, saves);  // ending saves nothing
  }
}

TEST_F(QtHostTest, EnterOnHidePressesIt) {
  Start();
  // The auto-hide has to be over first: if it came later, it could hide the window and make the
  // last checks pass without the key.
  Pump([&] { return !host.isVisible(); });  // the auto-hide
  // Stands in for a left click on the icon and brings the window back.
  dlg->OnTrayNotify(1, WM_LBUTTONDOWN);
  ASSERT_TRUE(host.isVisible());
  host.Control(IDC_HIDE)->setFocus();
  QTest::keyClick(host.Control(IDC_HIDE), Qt::Key_Return);
  // On this button Enter is a press; in a list or on a check box it ends the dialog with IDOK.
  EXPECT_FALSE(host.Ended());
  EXPECT_FALSE(host.isVisible());
  EXPECT_TRUE(host.Tray().isVisible());
}

TEST_F(QtHostTest, AutoHideThenTrayClickShowsTheWindow) {
  Start(true);
  EXPECT_TRUE(host.isVisible());
  ASSERT_TRUE(Pump([&] { return !host.isVisible(); }));
  EXPECT_TRUE(host.Tray().isVisible());
  EXPECT_EQ(dlg->IsTrayIconShown(), 1);
  // A right click or a double click alone restores nothing.
  emit host.Tray().activated(QSystemTrayIcon::Context);
  emit host.Tray().activated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(host.isVisible());
  emit host.Tray().activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(host.isVisible());
  EXPECT_FALSE(host.Tray().isVisible());
  // The second half of a double click arrives when the first has already restored the window, and
  // must not hide it again.
  emit host.Tray().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(host.isVisible());
  // Hide by the button, then end the dialog: the icon goes with the window.
  QTest::mouseClick(host.Control(IDC_HIDE), Qt::LeftButton);
  EXPECT_FALSE(host.isVisible());
  EXPECT_TRUE(host.Tray().isVisible());
  host.Finish();
  // With the dialog gone, TearDown does not finish the host a second time.
  dlg.reset();
  EXPECT_FALSE(host.Tray().isVisible());
}

TEST_F(QtHostTest, WithoutANotificationAreaTheWindowIsMinimised) {
  Start(false);
  // With no icon to click, a hidden window could not be brought back, so the auto-hide minimises
  // it instead.
  ASSERT_TRUE(Pump([&] { return host.isMinimized(); }));
  EXPECT_FALSE(host.Tray().isVisible());
  EXPECT_EQ(dlg->IsTrayIconShown(), 0);
}

TEST_F(QtHostTest, TheTrayTipFollowsTheStatusInUtf8) {
  Start();
  ASSERT_TRUE(Pump([&] { return host.Tray().isVisible(); }));
  // The first port-watch tick, about a second after start.
  ASSERT_TRUE(Pump([&] { return !host.Tray().toolTip().isEmpty(); }));
  EXPECT_EQ(host.Tray().toolTip(), QStringLiteral("Tolvane\nno port selected"));
  // The two bytes c3 a9 are one letter in UTF-8. Read as Latin-1 they would give two characters,
  // and the comparison below would fail.
  const ConnectionStatus refused{LinkState::Refused,
                                 5,
                                 "/dev/serial/by-id/usb-Caf\xc3\xa9-if00",
                                 {OsErrorKind::AccessDenied, 13, "Permission denied"},
                                 "Join"};
  // Handed straight to the dialog, so no port has to be opened and refused.
  dlg->OnStatusChanged(refused);
  EXPECT_EQ(host.Tray().toolTip(),
            QString::fromUtf8("Tolvane\nCOM5 (/dev/serial/by-id/usb-Caf\xc3\xa9-if00) cannot be "
                              "opened: Permission denied"));
}

// A save that fails reaches the tip of Qt's tray icon, with the system's reason, and goes
// once saving works again.
TEST_F(QtHostTest, TheTrayTipTellsOfAFailedSave) {
  Start();
  ASSERT_TRUE(Pump([&] { return host.Tray().isVisible(); }));
  files.replaceFails = true;
  // click() emits clicked as a mouse press does, so it counts as the user's change and tries to
  // save.
  Check(IDC_FEEDBACK)->click();
  EXPECT_TRUE(host.Tray().toolTip().startsWith(
      QStringLiteral("Tolvane\nsettings not saved: Permission denied")))
      << host.Tray().toolTip().toStdString();
  EXPECT_EQ(dlg->Settings().feedback, 0) << "the click is in force";
  files.replaceFails = false;
  // The message is cleared by a save that succeeds, so another change is needed after the files
  // work again.
  Check(IDC_FEEDBACK)->click();
  EXPECT_FALSE(host.Tray().toolTip().contains(QStringLiteral("not saved")));
  EXPECT_FALSE(dlg->LastSaveFailure());
}

TEST(QtTimersTest, KilledTimersStopAndTheSinkSeesEveryTick) {
  // Stops the timer from inside its own third tick, the hardest moment for it: the timer is still
  // delivering when it is removed.
  struct Sink : TimerSink {
    QtTimers* timers = nullptr;
    std::vector<unsigned> ticks;
    void OnTimer(unsigned id) override {
      ticks.push_back(id);
      if (ticks.size() == 3) timers->KillTimer(id);
    }
  } sink;
  // Declared after the sink, so the timers are destroyed first and never hold a pointer to a dead
  // sink.
  QtTimers timers;
  sink.timers = &timers;
  timers.SetSink(&sink);
  ASSERT_TRUE(timers.SetTimer(102, 1));
  EXPECT_TRUE(timers.IsRunning(102));
  QElapsedTimer t;
  t.start();
  while (timers.IsRunning(102) && t.elapsed() < 5000) QTest::qWait(2);
  // Time for a timer that was not really stopped to tick again and spoil the exact count of three.
  QTest::qWait(20);
  EXPECT_EQ(sink.ticks, (std::vector<unsigned>{102, 102, 102}));
  // False means that nothing was running under that id, whether it has been stopped already or was
  // never set.
  EXPECT_FALSE(timers.KillTimer(102));
  EXPECT_FALSE(timers.KillTimer(999));
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  // The offscreen platform needs no X server; the tray is never available there.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need an application object before the first of them is made. The platform is read when
  // it is constructed, so the variable has to be set above.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
