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

// The error's own text without GDBus's "GDBus.Error:name: " prefix.
std::string PortalErrorText(GError* error);

// A call that failed: a sentence naming the method, with the time limit or the reason.
std::string PortalCallFailure(const char* method, GError* error, unsigned timeoutMs);

struct PortalAnswer {
  guint32 response = 2;
  GVariant* results = nullptr;  // a{sv}, owned: g_variant_unref it
};

// Calls `method` of `interface` on the portal (parameters carry handle_token = token) and waits
// for its Response on a private main context, so that nothing else of the program runs
// meanwhile. The call and the answer are each limited by timeoutMs. False with *error.
bool CallPortalRequest(GDBusConnection* bus, const char* interface, const char* method,
                       GVariant* parameters, const std::string& token, unsigned timeoutMs,
                       PortalAnswer* answer, std::string* error);

}  // namespace tolvane
