#pragma once

#include "app/run_setup.h"

namespace tolvane {

// Runs the settings window and the tray icon until the dialog ends. Returns the exit code.
int RunGui(int argc, char** argv, const RunSetup& setup);

}  // namespace tolvane
