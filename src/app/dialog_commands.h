// What a WM_COMMAND from the dialog's controls means to the dialog, toolkit-neutral, so that
// the Windows host only has to read the message and act on the answer.
#pragma once

namespace tolvane {

// Notification codes carried in the high word of a WM_COMMAND's wParam.
inline constexpr int BN_CLICKED = 0;
inline constexpr int CBN_SELCHANGE = 1;

enum class DialogCommand {
  None,         // not for the dialog (an edit in a list's text field, a focus change, ...)
  Hide,         // the button "Hide"
  ListChanged,  // the user picked another item of one of the six lists
  BoxClicked,   // the user clicked one of the three check boxes
  Ok,           // Enter: the standard OK command
  Cancel,       // Esc or the close box: the standard Cancel command
};

DialogCommand ClassifyCommand(int id, int notifyCode);

}  // namespace tolvane
