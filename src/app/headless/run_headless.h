#pragma once

#include "app/run_setup.h"

namespace tolvane {

// Call before any thread starts (D-Bus and GSettings start GLib's): a thread that does
// not block them takes SIGINT and SIGTERM with their default action, ending the program
// uncleanly. false, said on stderr, when they cannot be blocked.
bool BlockStopSignals();

// Runs the application without a window until SIGINT or SIGTERM. Returns the exit code.
int RunHeadless(const RunSetup& setup);

}  // namespace tolvane
