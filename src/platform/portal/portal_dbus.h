// The portal's request pattern over GDBus: a method whose answer comes later as a Response
// signal on a Request object whose path the caller can predict from its handle token.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tolvane {

inline constexpr char kPortalBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kPortalRequestInterface[] = "org.freedesktop.portal.Request";

// A handle token unique in this process (letters, digits and '_', as the portal requires).
std::string NewPortalHandleToken();

// /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being the connection's unique name
// without ':' and with '.' as '_'.
std::string PortalRequestPath(GDBusConnection* bus, const std::string& token);

// A call that failed: a sentence naming the method, with the time limit or the reason.
std::string PortalCallFailure(const char* method, GError* error, unsigned timeoutMs);

// Tells the portal we stopped waiting for a request, so that it can drop the request and its
// dialog. Sent without waiting for an answer.
void ClosePortalRequest(GDBusConnection* bus, const std::string& path);

}  // namespace tolvane
