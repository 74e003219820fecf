#include "platform/glib/glib_dbus.h"

namespace tolvane {

std::string DbusErrorText(const GError* error) {
  if (!error) return "unknown error";
  if (!g_dbus_error_is_remote_error(error)) return error->message;
  // Stripped on a copy: the error may be GDBus's own (a signal's argument).
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string text = copy->message;
  g_error_free(copy);
  return text;
}

std::string TakeDbusErrorText(GError* error) {
  std::string text = DbusErrorText(error);
  if (error) g_error_free(error);
  return text;
}

std::string RemoteErrorName(const GError* error) {
  gchar* name = g_dbus_error_get_remote_error(error);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

GDBusConnection* OpenSharedBus(GBusType type, std::string* problem) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
  if (!bus) {
    *problem = TakeDbusErrorText(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // A shared bus that closed earlier in the run stays closed for every later getter.
  if (g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    *problem = "the bus connection is closed";
    return nullptr;
  }
  return bus;
}

}  // namespace tolvane
