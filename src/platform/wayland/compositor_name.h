// Which program serves a Wayland socket, for the line said at start: "gnome-shell", "sway".
#pragma once

#include <string>

namespace tolvane {

// The name of the process listening at socketPath (from its credentials), or empty when the
// socket cannot be reached or the process not read.
std::string CompositorName(const std::string& socketPath);

// Whether a compositor listens at socketPath now (a connection is accepted, without waiting);
// false with *why (the errno text) when none does, as while it restarts.
bool CompositorListens(const std::string& socketPath, std::string* why);

}  // namespace tolvane
