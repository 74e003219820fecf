/*
 * Follows one logind session and passes what it learns to the state machine. A read takes two
 * calls, GetSession for the object's path and GetAll for its properties, with Subscribe between
 * them; Start makes it blocking, while ReadLater, OnSessionFound and OnSessionRead make it
 * asynchronously when logind's name appears. Reads and PropertiesChanged signals meet in Apply,
 * and the other signals go straight to the machine. present_ says whether a read has succeeded
 * since logind was last lost, and pending_ cancels the read under way. Callbacks hold a bare this,
 * so the destructor must end them.
 */
#include "platform/session/logind_watch.h"

#include <cstring>
#include <utility>

#include "platform/session/gdbus_calls.h"
#include "platform/session/glib_session_source.h"

namespace tolvane {
namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

}  // namespace

// The connection is kept as a bare pointer with no reference taken, so the caller must hold it
// until this object is gone. sessionName_ starts as the id asked for, such as auto, until Apply
// finds the Id logind gives.
LogindWatch::LogindWatch(GDBusConnection* bus, std::string sessionId, SessionStateMachine& machine,
                         Say say)
    : bus_(bus),
      sessionId_(std::move(sessionId)),
      machine_(machine),
      say_(std::move(say)),
      sessionName_(sessionId_) {}

LogindWatch::~LogindWatch() {
  // The cancelled call still answers later, when data may point at a destroyed object;
  // TakeCancelled stops that callback before it uses data.
  GiveUp(&pending_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (sleepSignal_) g_dbus_connection_signal_unsubscribe(bus_, sleepSignal_);
  if (sessionSignal_) g_dbus_connection_signal_unsubscribe(bus_, sessionSignal_);
}

// The two reads wait, each at most SESSION_START_READ_LIMIT_MS: Start runs once, when the
// session source is made at program start and before the loop runs, so that the first barcode
// already knows whether the screen is locked and the start line can name the sources that
// answer. Everything after it (signals, logind coming back) is asynchronous.
void LogindWatch::Start() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kLogindName, kLogindPath, kManagerInterface, "GetSession",
      g_variant_new("(s)", sessionId_.c_str()), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, SESSION_START_READ_LIMIT_MS, nullptr, &error);
  if (reply) {
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // Subscribed before the read: a change that crosses it arrives afterwards, in order.
    Subscribe(path);
    // path points into reply, which can go only now that Subscribe has copied it into
    // sessionPath_.
    g_variant_unref(reply);
    reply = g_dbus_connection_call_sync(
        bus_, kLogindName, sessionPath_.c_str(), kPropertiesInterface, "GetAll",
        g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, SESSION_START_READ_LIMIT_MS, nullptr, &error);
    if (reply) {
      GVariant* properties = g_variant_get_child_value(reply, 0);
      Apply(properties, Facts::Reading);
      g_variant_unref(properties);
      g_variant_unref(reply);
      present_ = everPresent_ = true;
    } else {
      problem_ = PropertiesProblem(error);
    }
  } else {
    problem_ = SessionProblem(error);
  }
  // Watched even when the reads failed, because the name's appearance is what starts the next try
  // through ReadLater.
  watch_ = g_bus_watch_name_on_connection(bus_, kLogindName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          OnAppeared, OnVanished, this, nullptr);
}

// Picks the words by the D-Bus error name, which is read before the error is handed to
// TakeDbusErrorText; the callers neither free nor use it afterwards.
std::string LogindWatch::SessionProblem(GError* error) const {
  const std::string name = RemoteErrorName(error);
  const std::string text = TakeDbusErrorText(error);
  if (name == "org.freedesktop.login1.NoSessionForPID")
    return "this process belongs to no login session (" + text + ")";
  if (name == "org.freedesktop.login1.NoSuchSession")
    return "logind knows no session " + sessionId_ + " (" + text + ")";
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return "logind is not running (" + text + ")";
  return "logind did not name the session (" + text + ")";
}

std::string LogindWatch::PropertiesProblem(GError* error) const {
  return "logind does not say how session " + sessionId_ + " is (" + TakeDbusErrorText(error) + ")";
}

// Runs again after each GetSession that succeeds: PrepareForSleep is subscribed once, and the
// session's subscription is replaced only when the path differs, so that no signal is handled
// twice.
void LogindWatch::Subscribe(const std::string& path) {
  // A process with no session (a system service) has no logind source at all: what it types
  // goes on as before, sleep included.
  if (!sleepSignal_) {
    sleepSignal_ = g_dbus_connection_signal_subscribe(
        bus_, kLogindName, kManagerInterface, "PrepareForSleep", kLogindPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnManagerSignal, this, nullptr);
  }
  if (path == sessionPath_ && sessionSignal_) return;
  if (sessionSignal_) g_dbus_connection_signal_unsubscribe(bus_, sessionSignal_);
  sessionPath_ = path;
  // Every signal of the session's object: Lock, Unlock, and PropertiesChanged (which comes
  // from another interface).
  sessionSignal_ = g_dbus_connection_signal_subscribe(
      bus_, kLogindName, nullptr, nullptr, sessionPath_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      OnSessionSignal, this, nullptr);
}

// A reading passes on only Active false or LockedHint true, while a change passes on either value.
// Active true with LockedHint false thus calls nothing on the machine after a read, but LockedHint
// false in a signal calls LockedHint(false). A property that is absent or of another type is
// skipped.
void LogindWatch::Apply(GVariant* properties, Facts facts) {
  const gchar* id = nullptr;
  if (g_variant_lookup(properties, "Id", "&s", &id)) sessionName_ = id;
  const bool changes = facts == Facts::Changes;
  gboolean value = FALSE;
  if (g_variant_lookup(properties, "Active", "b", &value) && (changes || !value))
    machine_.Active(value);
  if (g_variant_lookup(properties, "LockedHint", "b", &value) && (changes || value))
    machine_.LockedHint(value);
}

void LogindWatch::OnManagerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) {
  // A body of another shape is dropped, since g_variant_get needs the format to match. logind
  // sends true before sleep and false after waking.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  static_cast<LogindWatch*>(data)->machine_.Sleeping(sleeping);
}

void LogindWatch::OnSessionSignal(GDBusConnection*, const gchar*, const gchar*,
                                  const gchar* interface, const gchar* signal, GVariant* parameters,
                                  gpointer data) {
  auto& self = *static_cast<LogindWatch*>(data);
  if (std::strcmp(interface, kSessionInterface) == 0) {
    if (std::strcmp(signal, "Lock") == 0) self.machine_.LockRequested();
    if (std::strcmp(signal, "Unlock") == 0) self.machine_.UnlockRequested();
    return;
  }
  if (std::strcmp(interface, kPropertiesInterface) != 0 ||
      std::strcmp(signal, "PropertiesChanged") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
    return;
  // logind sends the values of both properties with their change.
  const gchar* changedInterface = nullptr;
  // The @ in the format hands over a reference to the dictionary, released below, while &s only
  // borrows the name. The null skips the list of invalidated properties.
  GVariant* changed = nullptr;
  g_variant_get(parameters, "(&s@a{sv}as)", &changedInterface, &changed, nullptr);
  if (std::strcmp(changedInterface, kSessionInterface) == 0) self.Apply(changed, Facts::Changes);
  g_variant_unref(changed);
}

void LogindWatch::OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& self = *static_cast<LogindWatch*>(data);
  // If the read at start failed, present_ is false and even the first appearance reads again.
  // After a vanish watchAnswered_ is already true, so logind's return reads too.
  const bool first = !self.watchAnswered_;
  self.watchAnswered_ = true;
  // The watch's first answer repeats what the read at start found.
  if (first && self.present_) return;
  self.ReadLater();
}

void LogindWatch::OnVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& self = *static_cast<LogindWatch*>(data);
  self.watchAnswered_ = true;
  GiveUp(&self.pending_);
  // Nothing was seen through logind, as when it was absent from the start, so there is no loss to
  // report.
  if (!self.present_) return;
  self.present_ = false;
  self.machine_.SourceLost(SessionStateMachine::Source::Logind);
  self.say_(self.Said() + " went away: the lock screen is not seen through it until it is back");
}

void LogindWatch::ReadLater() {
  // Keeps at most one read under way; the one cancellable serves both of its calls.
  GiveUp(&pending_);
  pending_ = g_cancellable_new();
  g_dbus_connection_call(bus_, kLogindName, kLogindPath, kManagerInterface, "GetSession",
                         g_variant_new("(s)", sessionId_.c_str()), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, LATER_READ_LIMIT_MS, pending_,
                         OnSessionFound, this);
}

void LogindWatch::OnSessionFound(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Must come before data is used: after a cancel the watch may already be destroyed.
  if (!reply && TakeCancelled(error)) return;
  auto& self = *static_cast<LogindWatch*>(data);
  if (!reply) return self.ReadFailed(self.SessionProblem(error));
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  self.Subscribe(path);
  g_variant_unref(reply);
  g_dbus_connection_call(self.bus_, kLogindName, self.sessionPath_.c_str(), kPropertiesInterface,
                         "GetAll", g_variant_new("(s)", kSessionInterface),
                         G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         LATER_READ_LIMIT_MS, self.pending_, OnSessionRead, data);
}

void LogindWatch::OnSessionRead(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && TakeCancelled(error)) return;
  auto& self = *static_cast<LogindWatch*>(data);
  if (!reply) return self.ReadFailed(self.PropertiesProblem(error));
  GiveUp(&self.pending_);
  GVariant* properties = g_variant_get_child_value(reply, 0);
  self.Apply(properties, Facts::Reading);
  g_variant_unref(properties);
  g_variant_unref(reply);
  self.present_ = true;
  self.problem_.clear();
  // everPresent_ is set only after this line, so a first success is worded as new and a later one
  // as a return.
  self.say_(self.everPresent_ ? self.Said() + " is back: the lock screen is seen through it again"
                              : "the lock screen is now watched through " + self.Said());
  self.everPresent_ = true;
}

// Leaves present_ false and does not retry; the name's next appearance does. A watch that never
// worked stays quiet here and keeps the reason in problem_.
void LogindWatch::ReadFailed(const std::string& why) {
  GiveUp(&pending_);
  problem_ = why;
  if (everPresent_) say_("logind is back but " + why + ": the lock screen is not seen through it");
}

}  // namespace tolvane
