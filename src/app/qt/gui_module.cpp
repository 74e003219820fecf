// The tray program's window, loaded as a module: a program started with --headless never
// maps Qt and its libraries. The dialog logic it drives lives in the executable.
#include "app/qt/run_gui.h"

extern "C" __attribute__((visibility("default"))) int tolvane_run_gui(
    int argc, char** argv, const tolvane::RunSetup* setup) {
  return tolvane::RunGui(argc, argv, *setup);
}
