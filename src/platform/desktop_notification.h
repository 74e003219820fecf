// A message through the desktop's notification service, for hosts with no tray icon to
// hang it on (plain GNOME). The user sees it even while the window is hidden.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/say.h"

namespace tolvane {

// Hands notifications to the service without waiting for it: the answer comes back on GLib's
// default main context, which the program's loop serves. Why one could not be shown (no
// session bus, no notification service, its refusal) goes to `failed` once per change of
// reason, not for every notification that meets the same problem.
class DesktopNotifier {
 public:
  DesktopNotifier(std::string appName, Say failed);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void Send(const std::string& title, const std::string& body);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tolvane
