#pragma once

#include "app/run_setup.h"

namespace tolvane {

// Runs the dialog's logic without a window until SIGINT or SIGTERM. Returns the exit code.
int RunHeadless(const RunSetup& setup);

}  // namespace tolvane
