/*
 * Checks the path from the dialog's controls to the settings in force and to the text that is
 * saved. FillSettingsControls loads the lists and defaults, a test then changes selections, and
 * ApplySettingsControls updates a ScannerSettings and returns the file text. The controls must be
 * filled before they are applied, as the selections are indexes into the filled lists. The tests
 * compare the settings and the text separately, since the two write the port differently.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_format.h"
#include "support/settings_control_set.h"

namespace tolvane {
namespace {

using Dialog = testing_support::SettingsControlSet;

// Each value stands on the line below its section header, and every line, the last included, ends
// in CR LF. The port is stored as a bare number, or "none".
const char kDefaultText[] =
    "[COM]\r\nnone\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n1\r\n"
    "[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n[FEEDBACK]\r\n1\r\n";

TEST(SettingsControlsTest, FillGivesTheListsAndDefaults) {
  Dialog d;
  FillSettingsControls(d.view);
  ASSERT_EQ(d.port.GetCount(), 256);
  EXPECT_EQ(d.port.GetLBText(0), "none");
  EXPECT_EQ(d.port.GetLBText(1), "COM1");
  EXPECT_EQ(d.port.GetLBText(255), "COM255");
  // Both key lists hold the same 37 items and differ only in the default selected.
  ASSERT_EQ(d.termi1.GetCount(), 37);
  EXPECT_EQ(d.termi1.Items(), d.termi2.Items());
  EXPECT_EQ(d.termi1.GetLBText(d.termi1.GetCurSel()), "{ENTER}");
  EXPECT_EQ(d.termi2.GetLBText(d.termi2.GetCurSel()), "{NONE}");
  ASSERT_EQ(d.times1.GetCount(), 20);
  EXPECT_EQ(d.times2.GetLBText(19), "20");
  ASSERT_EQ(d.barterm.GetCount(), 256);
  // BARTERM runs from 0 to 255, so index and value are equal; the TIMES lists start at 1, so index
  // 19 holds "20".
  EXPECT_EQ(d.barterm.GetLBText(255), "255");
  EXPECT_EQ(d.barterm.GetLBText(d.barterm.GetCurSel()), "13");
  EXPECT_EQ(d.port.GetCurSel(), 0);
  EXPECT_EQ(d.times1.GetCurSel(), 0);
  EXPECT_EQ(d.times2.GetCurSel(), 0);
  EXPECT_EQ(d.cutterm.GetCheck(), BST_CHECKED);
  EXPECT_EQ(d.filterlf.GetCheck(), BST_CHECKED);
  EXPECT_EQ(d.feedback.GetCheck(), BST_CHECKED);

  ScannerSettings s;
  EXPECT_EQ(ApplySettingsControls(d.view, s), kDefaultText);

  // Filling again (a dialog shown twice) resets the selections without adding items.
  d.port.SetCurSel(9);
  FillSettingsControls(d.view);
  EXPECT_EQ(d.port.GetCount(), 256);
  EXPECT_EQ(d.port.GetCurSel(), 0);
}

TEST(SettingsControlsTest, FormatPutsValuesInOrder) {
  // The last three arguments land under CUTTERM, FILTERLF and FEEDBACK in that order; 0, 1, 0 puts
  // the single 1 under FILTERLF.
  EXPECT_EQ(FormatSettingsText("7", "{TAB}", "{F1}", "3", "20", "0", 0, 1, 0),
            "[COM]\r\n7\r\n[TERMI1]\r\n{TAB}\r\n[TERMI2]\r\n{F1}\r\n[TIMES1]\r\n3\r\n"
            "[TIMES2]\r\n20\r\n[BARTERM]\r\n0\r\n[CUTTERM]\r\n0\r\n[FILTERLF]\r\n1\r\n"
            "[FEEDBACK]\r\n0\r\n");
}

TEST(SettingsControlsTest, ApplyReadsEveryControl) {
  const struct {
    const char* name;
    // These are list indexes and check states, while the fields below are the values they must
    // turn into: index 4 in TIMES1 gives 5, and index 19 in TERMI1 gives {TAB}.
    int port, termi1, termi2, times1, times2, barterm, cut, lf, fb;
    // Selecting "none" gives the name "COM0" in the settings but "none" in the text, so a row
    // carries both forms.
    const char* comName;
    const char* portText;
    const char* key1;
    const char* key2;
    int t1, t2, term;
  } cases[] = {
      {"defaults", 0, 7, 0, 0, 0, 13, 1, 1, 1, "COM0", "none", "{ENTER}", "{NONE}", 1, 1, 13},
      {"COM7", 7, 19, 21, 4, 19, 0, 0, 1, 0, "COM7", "7", "{TAB}", "{F1}", 5, 20, 0},
      {"COM255", 255, 0, 36, 19, 0, 255, 0, 0, 0, "COM255", "255", "{NONE}", "{F16}", 20, 1, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d;
    FillSettingsControls(d.view);
    d.port.SetCurSel(c.port);
    d.termi1.SetCurSel(c.termi1);
    d.termi2.SetCurSel(c.termi2);
    d.times1.SetCurSel(c.times1);
    d.times2.SetCurSel(c.times2);
    d.barterm.SetCurSel(c.barterm);
    d.cutterm.SetCheck(c.cut);
    d.filterlf.SetCheck(c.lf);
    d.feedback.SetCheck(c.fb);
    ScannerSettings s;
    const std::string text = ApplySettingsControls(d.view, s);
    EXPECT_EQ(s.comName, c.comName);
    EXPECT_EQ(s.termi1, c.key1);
    EXPECT_EQ(s.termi2, c.key2);
    EXPECT_EQ(s.times1, c.t1);
    EXPECT_EQ(s.times2, c.t2);
    EXPECT_EQ(s.barterm, c.term);
    EXPECT_EQ(s.cutterm, c.cut);
    EXPECT_EQ(s.filterlf, c.lf);
    EXPECT_EQ(s.feedback, c.fb);
    EXPECT_EQ(text,
              FormatSettingsText(c.portText, c.key1, c.key2, std::to_string(c.t1),
                                 std::to_string(c.t2), std::to_string(c.term), c.cut, c.lf, c.fb));
  }
}

// Typing into a list's edit field can clear its selection: the last selected item stays in
// force and is what the file keeps.
TEST(SettingsControlsTest, ClearedSelectionKeepsTheSettingInForce) {
  Dialog d;
  FillSettingsControls(d.view);
  d.port.SetCurSel(5);
  d.termi1.SetCurSel(19);
  d.times2.SetCurSel(2);
  d.barterm.SetCurSel(10);
  ScannerSettings s;
  // This first apply must come before the clearing, because it is what puts the chosen values in
  // force.
  const std::string before = ApplySettingsControls(d.view, s);
  for (ComboBoxModel* list : {&d.port, &d.termi1, &d.termi2, &d.times1, &d.times2, &d.barterm}) {
    list->SetCurSel(-1);
  }
  // The next apply writes to s again, so the comparison needs a copy taken beforehand.
  const ScannerSettings kept = s;
  EXPECT_EQ(ApplySettingsControls(d.view, s), before);
  EXPECT_EQ(s.comName, kept.comName);
  EXPECT_EQ(s.termi1, "{TAB}");
  // Index 2 stands for the value 3 here, while for BARTERM index 10 is the value 10.
  EXPECT_EQ(s.times2, 3);
  EXPECT_EQ(s.barterm, 10);
}

}  // namespace
}  // namespace tolvane
