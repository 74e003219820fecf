// Which program serves a Wayland socket, for the line said at start: "gnome-shell", "sway".
#pragma once

#include <string>

namespace tolvane {

// The name of the process listening at socketPath (from its credentials), or empty when the
// socket cannot be reached or the process not read.
std::string CompositorName(const std::string& socketPath);

}  // namespace tolvane
