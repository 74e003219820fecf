// What a WM_COMMAND from the dialog's controls means: the Windows host acts on this answer.
#include "app/dialog_commands.h"

#include <gtest/gtest.h>

#include "app/tolvane_dlg.h"
#include "common/ids.h"

namespace tolvane {
namespace {

TEST(DialogCommands, EachControlAnswersOnlyToItsOwnNotification) {
  constexpr int kEditChange = 5;  // CBN_EDITCHANGE: text typed into a list's field
  constexpr int kSetFocus = 3;    // CBN_SETFOCUS
  struct Case {
    int id, code;
    DialogCommand want;
  };
  const Case cases[] = {
      {IDC_HIDE, BN_CLICKED, DialogCommand::Hide},
      {IDC_HIDE, kSetFocus, DialogCommand::None},
      {IDOK, BN_CLICKED, DialogCommand::Ok},
      {IDCANCEL, BN_CLICKED, DialogCommand::Cancel},
      {IDC_COM_PORT, CBN_SELCHANGE, DialogCommand::ListChanged},
      {IDC_TERMI1, CBN_SELCHANGE, DialogCommand::ListChanged},
      {IDC_TIMES1, CBN_SELCHANGE, DialogCommand::ListChanged},
      {IDC_TERMI2, CBN_SELCHANGE, DialogCommand::ListChanged},
      {IDC_TIMES2, CBN_SELCHANGE, DialogCommand::ListChanged},
      {IDC_BARTERM, CBN_SELCHANGE, DialogCommand::ListChanged},
      // Typing in a list's field or moving the focus saves nothing.
      {IDC_TIMES1, kEditChange, DialogCommand::None},
      {IDC_BARTERM, kSetFocus, DialogCommand::None},
      {IDC_CUTTERM, BN_CLICKED, DialogCommand::BoxClicked},
      {IDC_FILTERLF, BN_CLICKED, DialogCommand::BoxClicked},
      {IDC_FEEDBACK, BN_CLICKED, DialogCommand::BoxClicked},
      // CBN_SELCHANGE and BN_CLICKED share no value: a box's 1 is not a list's change.
      {IDC_FEEDBACK, CBN_SELCHANGE, DialogCommand::None},
      {IDC_COM_PORT, BN_CLICKED, DialogCommand::None},
      {IDC_STATIC, BN_CLICKED, DialogCommand::None},
      {4242, BN_CLICKED, DialogCommand::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " code " + std::to_string(c.code));
    EXPECT_EQ(ClassifyCommand(c.id, c.code), c.want);
  }
}

}  // namespace
}  // namespace tolvane
