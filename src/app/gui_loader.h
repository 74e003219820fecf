// Loads the tray program's window (the Qt module) and runs it.
#pragma once

#include <string>

#include "app/run_setup.h"

namespace tolvane {

inline constexpr const char* kGuiModuleName = "libtolvane-gui.so";

// Looks for the module beside the executable, then in ../lib/tolvane/ of the executable's
// folder (an installed copy). Returns the exit code of the window's run, or -1 with *error
// set when the module cannot be found or loaded.
int RunGuiModule(const std::string& exeFolder, int argc, char** argv, const RunSetup& setup,
                 std::string* error);

}  // namespace tolvane
