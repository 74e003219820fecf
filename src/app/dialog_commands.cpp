/*
 * Maps a control's id and notification code to the dialog's action, keeping no state.
 */
#include "app/dialog_commands.h"

#include "app/tolvane_dlg.h"
#include "common/ids.h"

namespace tolvane {

DialogCommand ClassifyCommand(int id, int notifyCode) {
  switch (id) {
    // Enter and Esc arrive from Windows with code 0, which equals BN_CLICKED, so they pass the
    // same test as a click.
    case IDOK:
      return notifyCode == BN_CLICKED ? DialogCommand::Ok : DialogCommand::None;
    case IDCANCEL:
      return notifyCode == BN_CLICKED ? DialogCommand::Cancel : DialogCommand::None;
    case IDC_HIDE:
      return notifyCode == BN_CLICKED ? DialogCommand::Hide : DialogCommand::None;
    case IDC_COM_PORT:
    case IDC_TERMI1:
    case IDC_TIMES1:
    case IDC_TERMI2:
    case IDC_TIMES2:
    case IDC_BARTERM:
      // Other list notifications, such as focus changes, give None.
      return notifyCode == CBN_SELCHANGE ? DialogCommand::ListChanged : DialogCommand::None;
    case IDC_CUTTERM:
    case IDC_FILTERLF:
    case IDC_FEEDBACK:
      return notifyCode == BN_CLICKED ? DialogCommand::BoxClicked : DialogCommand::None;
    default:
      return DialogCommand::None;
  }
}

}  // namespace tolvane
