/*
 * Names portal requests and deals with those that fail or are given up. A token from a
 * process-wide counter goes into the request path, so a caller can subscribe to the Response
 * signal before it makes the call; an abandoned request is closed by that same path.
 */
#include "platform/portal/portal_dbus.h"

#include <atomic>

#include "platform/glib/glib_dbus.h"

namespace tolvane {

std::string NewPortalHandleToken() {
  static std::atomic<unsigned> counter{0};
  return "tolvane" + std::to_string(++counter);
}

std::string PortalRequestPath(GDBusConnection* bus, const std::string& token) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique ? unique : "";
  // A unique name ":1.42" becomes "1_42" here; without one the sender part stays empty.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalObjectPath) + "/request/" + sender + "/" + token;
}

std::string PortalCallFailure(const char* method, GError* error, unsigned timeoutMs) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)) {
    return std::string("the desktop's portal did not answer ") + method + " within " +
           std::to_string(timeoutMs) + " ms";
  }
  return std::string("the desktop's portal failed ") + method + ": " + DbusErrorText(error);
}

void ClosePortalRequest(GDBusConnection* bus, const std::string& path) {
  // NO_AUTO_START keeps the close from launching a portal that is not running; with no callback, a
  // failure goes unreported.
  g_dbus_connection_call(bus, kPortalBusName, path.c_str(), kPortalRequestInterface, "Close",
                         nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                         nullptr);
}

}  // namespace tolvane
