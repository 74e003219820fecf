#include <gio/gio.h>

#include "platform/desktop_notification.h"

namespace tolvane {

namespace {

// D-Bus strings must be valid UTF-8 (g_variant_new refuses others, and the notification is
// lost): a setting's text or a device's name may be anything. Bad sequences become U+FFFD.
std::string Valid(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

bool SendDesktopNotification(const std::string& appName, const std::string& title,
                             const std::string& body, std::string* error) {
  GError* failure = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!bus) {
    *error = std::string("no session bus: ") + failure->message;
    g_error_free(failure);
    return false;
  }
  // A session bus that closes later must not take the program with it.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Critical notifications stay until the user closes them: this one asks for an action.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", Valid(appName).c_str(), 0u, "tolvane", Valid(title).c_str(),
                    Valid(body).c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure);
  g_object_unref(bus);
  if (!reply) {
    *error = std::string("the notification service did not take it: ") + failure->message;
    g_error_free(failure);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace tolvane
