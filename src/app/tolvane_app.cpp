#include "app/tolvane_app.h"

#include "app/tolvane_dlg.h"

namespace tolvane {

bool CTolvaneApp::InitInstance(ModalDialogHost& host, DialogServices services) {
  CTolvaneDlg dialog(host, std::move(services));
  m_nDialogResult = host.DoModal(dialog);
  return false;
}

}  // namespace tolvane
