// Typing through the desktop's grant. The portal session is asked for at start; while the user
// has not answered, and after they said no or ended the session, barcodes are dropped: never
// typed later, never typed another way. A portal that fails instead hands over to the next
// output, once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/keyboard_api.h"
#include "platform/portal/remote_desktop_portal.h"

namespace tolvane {

// Hands out an EIS connection of the granted session: a descriptor, or -1 with *why.
using EisConnect = std::function<int(std::string* why)>;

struct PortalKeyboardParts {
  // The keyboard on the granted session (libei), which asks `connect` for its connections:
  // the first is the session's own; after losing it, the session is renewed with the kept
  // grant, and the renewed one types the barcode after next. Null with *why.
  std::function<std::unique_ptr<KeyboardApi>(EisConnect connect, std::string* why)> openGranted;
  // The output to take when the portal fails; empty when there is none to take. *line says
  // which output it is, or why none could be opened.
  std::function<std::unique_ptr<KeyboardApi>(std::string* line)> fallback;
  // The changes the user must learn of (waiting for the dialog, allowed, refused, handed over).
  // Barcodes dropped meanwhile are counted by whoever types them: BeginTyping says why.
  std::function<void(const std::string&)> notify;
};

// The session is started by `start`, which gets the state callback to pass on as
// PortalOptions::changed; null with *error when it could not be started.
using PortalSessionStarter = std::function<std::unique_ptr<RemoteDesktopSession>(
    std::function<void(PortalState, const std::string&)> changed, std::string* error)>;

std::unique_ptr<KeyboardApi> MakePortalKeyboard(const PortalSessionStarter& start,
                                                PortalKeyboardParts parts, std::string* error);

}  // namespace tolvane
