// A message through the desktop's notification service, for hosts with no tray icon to
// hang it on (plain GNOME). The user sees it even while the window is hidden.
#pragma once

#include <string>

namespace tolvane {

// false with *error set (no session bus, no notification service) when nothing was shown.
bool SendDesktopNotification(const std::string& appName, const std::string& title,
                             const std::string& body, std::string* error);

}  // namespace tolvane
