// The application object: runs the main dialog and ends the program when it ends.
#pragma once

#include "app/dialog_host.h"
#include "app/dialog_services.h"

namespace tolvane {

class CTolvaneDlg;

// A host that can run the dialog: creates the window (OnCreate), initialises it
// (OnInitDialog), shows it and runs until the dialog ends, then destroys the window
// (OnDestroy, timers ended). Returns the dialog's result.
class ModalDialogHost : public DialogHost {
 public:
  virtual int DoModal(CTolvaneDlg& dialog) = 0;
};

class CTolvaneApp {
 public:
  // Constructs the dialog on the host and runs it. Returns false, so that no message loop of
  // the application's own follows and the program ends.
  bool InitInstance(ModalDialogHost& host, DialogServices services);

  // What the dialog's run gave: -1 when it could not start or its loop failed; the program
  // then exits non-zero so that a service manager sees the failure.
  int DialogResult() const { return m_nDialogResult; }

 private:
  int m_nDialogResult = 0;
};

}  // namespace tolvane
