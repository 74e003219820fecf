#include "app/qt/run_gui.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/qt/glib_context_pump.h"
#include "app/qt/qt_dialog_host.h"
#include "app/qt/qt_message_box.h"
#include "app/qt/qt_timers.h"
#include "app/tolvane_app.h"

namespace tolvane {

namespace {

// Qt ends the process when it cannot reach the X server it was told to use; say why and
// return instead.
bool XServerUnreachable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  const bool xcb = platform ? std::strncmp(platform, "xcb", 3) == 0 : !(wayland && *wayland);
  if (!xcb || !display || !*display) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  return failed;
}

}  // namespace

int RunGui(int argc, char** argv, const RunSetup& setup) {
  if (XServerUnreachable()) {
    std::fprintf(stderr,
                 "tolvane: cannot reach the X server at DISPLAY=%s.\n"
                 "Run 'tolvane --headless' to type barcodes without a window.\n",
                 std::getenv("DISPLAY"));
    return 1;
  }
  QApplication application(argc, argv);
  // The window hides to the tray: that is not the end of the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // D-Bus signals (the session's state, the desktop's portal) arrive on GLib's default
  // context, which Qt's loop serves only with its GLib dispatcher.
  const std::unique_ptr<GlibContextPump> glib = ServeGlibDefaultContext();
  QtTimers timers;
  QtMessageBox messageBox;
  QtDialogHost host(timers);
  host.SetOutputWarning(setup.outputWarning);
  CTolvaneApp app(setup, timers, messageBox);
  app.InitInstance(host);
  return app.DialogResult() == -1 ? 1 : 0;
}

}  // namespace tolvane
