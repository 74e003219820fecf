#include <gio/gio.h>

#include <utility>

#include "platform/desktop_notification.h"
#include "platform/glib/glib_dbus.h"

namespace tolvane {

struct DesktopNotifier::State {
  std::string appName;
  Say failed;
  GCancellable* cancellable = g_cancellable_new();
  std::string lastFailure;  // said already; cleared by a notification that gets through

  ~State() { g_object_unref(cancellable); }

  void Outcome(const std::string& failure) {
    if (failure == lastFailure) return;
    lastFailure = failure;
    if (!failure.empty() && failed) failed(failure);
  }
};

namespace {

// D-Bus strings must be valid UTF-8 (g_variant_new refuses others, and the notification is
// lost): a setting's text or a device's name may be anything. Bad sequences become U+FFFD.
std::string Valid(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

// One notification on its way: the notifier may be gone by the time the bus or the service
// answers, so the call holds only a weak reference to it.
struct Pending {
  std::weak_ptr<DesktopNotifier::State> notifier;
  std::string title, body;
};

void Finish(Pending* pending, GError* error, const char* what) {
  if (auto state = pending->notifier.lock()) {
    if (!error) {
      state->Outcome({});
    } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      state->Outcome(std::string(what) + DbusErrorText(error));
    }
  }
  if (error) g_error_free(error);
  delete pending;
}

void OnNotified(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) g_variant_unref(reply);
  Finish(static_cast<Pending*>(data), error, "the notification service did not take it: ");
}

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  auto state = pending->notifier.lock();
  if (!bus || !state) {
    if (bus) g_object_unref(bus);
    Finish(pending, error, "no session bus: ");
    return;
  }
  // A session bus that closes later must not take the program with it.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Critical notifications stay until the user closes them: this one asks for an action.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  // GLib's default time-out: the answer is waited for by nobody, only its error is said.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", Valid(state->appName).c_str(), 0u,
                                       "tolvane", Valid(pending->title).c_str(),
                                       Valid(pending->body).c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable,
                         OnNotified, pending);
  g_object_unref(bus);
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string appName, Say failed)
    : state_(std::make_shared<State>()) {
  state_->appName = std::move(appName);
  state_->failed = std::move(failed);
}

DesktopNotifier::~DesktopNotifier() {
  // Answers still on their way find no notifier and say nothing.
  g_cancellable_cancel(state_->cancellable);
}

void DesktopNotifier::Send(const std::string& title, const std::string& body) {
  g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, OnBus, new Pending{state_, title, body});
}

}  // namespace tolvane
