#include "app/qt/run_gui.h"

#include <QApplication>

#include "app/qt/qt_dialog_host.h"
#include "app/qt/qt_message_box.h"
#include "app/qt/qt_timers.h"
#include "app/tolvane_app.h"

namespace tolvane {

int RunGui(int argc, char** argv, const RunSetup& setup) {
  QApplication application(argc, argv);
  // The window hides to the tray: that is not the end of the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QtTimers timers;
  QtMessageBox messageBox;
  QtDialogHost host(timers);
  CTolvaneApp app;
  const std::string iniPath = setup.iniPath;
  app.InitInstance(host, DialogServices{setup.serial, &setup.deviceNames, setup.keyboard, timers,
                                        setup.files, messageBox, [iniPath] { return iniPath; }});
  return 0;
}

}  // namespace tolvane
