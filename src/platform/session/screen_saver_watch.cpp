#include "platform/session/screen_saver_watch.h"

#include <utility>

#include "platform/session/gdbus_calls.h"
#include "platform/session/glib_session_source.h"

namespace tolvane {

// GNOME's wins where both answer: gnome-settings-daemon serves org.freedesktop.ScreenSaver on
// GNOME for idle inhibition only (its GetActive answers NotSupported).
const ScreenSaverKind kGnomeScreenSaver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                        "org.gnome.ScreenSaver", "GNOME's screen saver", true};
const ScreenSaverKind kFreedesktopScreenSaver{
    "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
    "the desktop's screen saver (org.freedesktop.ScreenSaver)", false};

ScreenSaverWatch::ScreenSaverWatch(GDBusConnection* bus, const ScreenSaverKind& kind,
                                   SessionStateMachine& machine, std::function<bool()> heard,
                                   Say say)
    : bus_(bus), kind_(kind), machine_(machine), heard_(std::move(heard)), say_(std::move(say)) {}

ScreenSaverWatch::~ScreenSaverWatch() {
  GiveUp(&pending_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (signal_) g_dbus_connection_signal_unsubscribe(bus_, signal_);
}

// The read waits at most SESSION_START_READ_LIMIT_MS: Start runs once, when the session
// source is made at program start and before the loop runs, so that a screen already locked
// holds back the first barcode. A screen saver that comes later is read asynchronously.
void ScreenSaverWatch::Start() {
  if (heard_()) {
    // Subscribed before the read: a change that crosses it arrives afterwards, in order.
    Subscribe();
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kind_.busName, kind_.path, kind_.interface, "GetActive",
                                    nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    SESSION_START_READ_LIMIT_MS, nullptr, &error);
    if (reply) {
      gboolean active = FALSE;
      g_variant_get(reply, "(b)", &active);
      g_variant_unref(reply);
      present_ = everPresent_ = true;
      // A read says how things are: it adds a lock, and takes away none another source said.
      if (active) Feed(true);
    } else {
      // Most desktops have one of the two or neither: an absent one is no news.
      g_error_free(error);
    }
  }
  watch_ = g_bus_watch_name_on_connection(bus_, kind_.busName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          OnAppeared, OnVanished, this, nullptr);
}

void ScreenSaverWatch::Subscribe() {
  if (signal_) return;
  signal_ = g_dbus_connection_signal_subscribe(bus_, kind_.busName, kind_.interface,
                                               "ActiveChanged", kind_.path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
}

void ScreenSaverWatch::Feed(bool active) {
  if (!heard_()) return;
  if (kind_.shield)
    machine_.ShieldActive(active);
  else
    machine_.LockerActive(active);
}

void ScreenSaverWatch::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  static_cast<ScreenSaverWatch*>(data)->Feed(active);
}

void ScreenSaverWatch::OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& self = *static_cast<ScreenSaverWatch*>(data);
  const bool first = !self.watchAnswered_;
  self.watchAnswered_ = true;
  // The watch's first answer repeats what the read at start found.
  if (first && self.present_) return;
  if (self.heard_()) self.ReadLater();
}

void ScreenSaverWatch::OnVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& self = *static_cast<ScreenSaverWatch*>(data);
  self.watchAnswered_ = true;
  GiveUp(&self.pending_);
  if (!self.present_) return;
  self.present_ = false;
  self.machine_.SourceLost(SessionStateMachine::Source::ScreenSaver);
  self.say_(std::string(self.kind_.said) +
            " went away: the lock screen is not seen through it until it is back");
}

void ScreenSaverWatch::ReadLater() {
  GiveUp(&pending_);
  pending_ = g_cancellable_new();
  Subscribe();
  g_dbus_connection_call(bus_, kind_.busName, kind_.path, kind_.interface, "GetActive", nullptr,
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         LATER_READ_LIMIT_MS, pending_, OnRead, this);
}

void ScreenSaverWatch::OnRead(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && TakeCancelled(error)) return;
  auto& self = *static_cast<ScreenSaverWatch*>(data);
  GiveUp(&self.pending_);
  const std::string said = self.kind_.said;
  if (!reply) {
    const std::string why = TakeDbusErrorText(error);
    if (self.everPresent_)
      self.say_(said + " is back but does not answer (" + why +
                "): the lock screen is not seen through it");
    return;
  }
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  self.present_ = true;
  if (active) self.Feed(true);
  self.say_(self.everPresent_ ? said + " is back: the lock screen is seen through it again"
                              : "the lock screen is now watched through " + said);
  self.everPresent_ = true;
}

}  // namespace tolvane
