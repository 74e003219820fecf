#include "platform/session/glib_session_source.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/session/session_state_machine.h"

namespace tolvane {
namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// Reads made once the loop runs are answers that arrive as events: their limit only ends a
// wait nobody is blocked on.
constexpr int kLaterReadLimitMs = 10000;

struct SaverKind {
  const char* busName;
  const char* path;
  const char* interface;
  const char* said;
  // GNOME's shield also comes up for a blank without a lock; the freedesktop one (KDE's
  // locker) is Active only while the screen is locked.
  bool shield;
};
// GNOME's wins where both answer: gnome-settings-daemon serves org.freedesktop.ScreenSaver on
// GNOME for idle inhibition only (its GetActive answers NotSupported).
constexpr SaverKind kGnomeSaver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                "org.gnome.ScreenSaver", "GNOME's screen saver", true};
constexpr SaverKind kFreedesktopSaver{
    "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
    "the desktop's screen saver (org.freedesktop.ScreenSaver)", false};

// The error's own text without GDBus's "GDBus.Error:NAME: " before it. Frees the error.
std::string TakeErrorText(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

std::string RemoteErrorName(const GError* error) {
  gchar* name = g_dbus_error_get_remote_error(error);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

// An answer to a call that was given up (the source went away, or the program ends): nothing
// of the object that asked may be touched. Frees the error then.
bool TakeCancelled(GError* error) {
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
  g_error_free(error);
  return true;
}

void Drop(GCancellable** pending) {
  if (!*pending) return;
  g_cancellable_cancel(*pending);
  g_object_unref(*pending);
  *pending = nullptr;
}

class GlibSessionSource;

struct Saver {
  const SaverKind* kind;
  GlibSessionSource* owner;
  bool present = false;
  bool everPresent = false;
  bool watchAnswered = false;
  guint watch = 0;
  guint signal = 0;
  GCancellable* pending = nullptr;
};

class GlibSessionSource final : public SessionStateApi {
 public:
  explicit GlibSessionSource(GlibSessionSetup setup);
  ~GlibSessionSource() override;
  GlibSessionSource(const GlibSessionSource&) = delete;
  GlibSessionSource& operator=(const GlibSessionSource&) = delete;

  SessionBlock Current() const override { return machine_.Current(); }
  void SetListener(std::function<void(SessionBlock)> changed) override {
    machine_.SetListener(std::move(changed));
  }

 private:
  // --- start: reads that wait, before the loop runs ---
  void StartSaver(Saver& saver);
  void StartLogind();
  std::string StartLine() const;

  // --- screen savers ---
  static void OnSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data);
  static void OnSaverAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void OnSaverVanished(GDBusConnection*, const gchar*, gpointer data);
  static void OnSaverRead(GObject* bus, GAsyncResult* result, gpointer data);
  void FeedSaver(const Saver& saver, bool active);
  void ReadSaverLater(Saver& saver);
  bool GnomeWins(const Saver& saver) const { return !saver.kind->shield && savers_[0].present; }

  // --- logind ---
  void SubscribeSession(const std::string& path);
  // A read (at start, or of a source that came back) says how things are, not what changed:
  // it adds what blocks typing and takes nothing away that another source said.
  enum class Facts { Changes, Reading };
  void ApplySessionProperties(GVariant* dictionary, Facts facts);
  void ReadSaver(const Saver& saver, bool active) {
    if (active) FeedSaver(saver, true);
  }
  std::string LogindSaid() const { return "logind (session " + sessionName_ + ")"; }
  std::string SessionProblem(GError* error) const;
  static void OnManagerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer data);
  static void OnSessionSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* signal, GVariant* parameters, gpointer data);
  static void OnLogindAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void OnLogindVanished(GDBusConnection*, const gchar*, gpointer data);
  static void OnSessionFound(GObject* bus, GAsyncResult* result, gpointer data);
  static void OnSessionRead(GObject* bus, GAsyncResult* result, gpointer data);
  void ReadLogindLater();
  void LogindReadFailed(const std::string& why);

  void Say(const std::string& line) const {
    if (say_) say_(line);
  }

  SessionStateMachine machine_;
  std::function<void(const std::string&)> say_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::string systemProblem_;
  std::string sessionProblem_;
  std::string sessionId_;

  std::array<Saver, 2> savers_{Saver{&kGnomeSaver, this}, Saver{&kFreedesktopSaver, this}};

  bool logindPresent_ = false;
  bool logindEverPresent_ = false;
  bool logindWatchAnswered_ = false;
  std::string logindProblem_;
  std::string sessionPath_;
  std::string sessionName_;
  guint logindWatch_ = 0;
  guint sleepSignal_ = 0;
  guint sessionSignal_ = 0;
  GCancellable* logindPending_ = nullptr;
};

GlibSessionSource::GlibSessionSource(GlibSessionSetup setup)
    : machine_(setup.nowMs
                   ? std::move(setup.nowMs)
                   : [] { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }),
      say_(std::move(setup.say)),
      system_(setup.systemBus ? G_DBUS_CONNECTION(g_object_ref(setup.systemBus)) : nullptr),
      session_(setup.sessionBus ? G_DBUS_CONNECTION(g_object_ref(setup.sessionBus)) : nullptr),
      systemProblem_(std::move(setup.systemBusProblem)),
      sessionProblem_(std::move(setup.sessionBusProblem)),
      sessionId_(setup.sessionId.empty() ? "auto" : std::move(setup.sessionId)) {
  if (session_) {
    for (Saver& saver : savers_) {
      if (!GnomeWins(saver)) StartSaver(saver);
      saver.watch = g_bus_watch_name_on_connection(session_, saver.kind->busName,
                                                   G_BUS_NAME_WATCHER_FLAGS_NONE, OnSaverAppeared,
                                                   OnSaverVanished, &saver, nullptr);
    }
  }
  if (system_) {
    StartLogind();
    logindWatch_ =
        g_bus_watch_name_on_connection(system_, kLogindName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       OnLogindAppeared, OnLogindVanished, this, nullptr);
  } else {
    logindProblem_ = "no system bus: " + systemProblem_;
  }
  Say(StartLine());
}

GlibSessionSource::~GlibSessionSource() {
  Drop(&logindPending_);
  for (Saver& saver : savers_) {
    Drop(&saver.pending);
    if (saver.watch) g_bus_unwatch_name(saver.watch);
    if (saver.signal) g_dbus_connection_signal_unsubscribe(session_, saver.signal);
  }
  if (logindWatch_) g_bus_unwatch_name(logindWatch_);
  if (sleepSignal_) g_dbus_connection_signal_unsubscribe(system_, sleepSignal_);
  if (sessionSignal_) g_dbus_connection_signal_unsubscribe(system_, sessionSignal_);
  if (system_) g_object_unref(system_);
  if (session_) g_object_unref(session_);
}

// ---------------------------------------------------------------------------------------------
// Start

void GlibSessionSource::StartSaver(Saver& saver) {
  // Subscribed before the read: a change that crosses it arrives afterwards, in order.
  saver.signal = g_dbus_connection_signal_subscribe(
      session_, saver.kind->busName, saver.kind->interface, "ActiveChanged", saver.kind->path,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnSaverSignal, &saver, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      session_, saver.kind->busName, saver.kind->path, saver.kind->interface, "GetActive", nullptr,
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, SESSION_START_READ_LIMIT_MS, nullptr,
      &error);
  if (!reply) {
    // Most desktops have one of the two or neither: an absent one is no news.
    g_error_free(error);
    return;
  }
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  saver.present = saver.everPresent = true;
  ReadSaver(saver, active);
}

void GlibSessionSource::StartLogind() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      system_, kLogindName, kLogindPath, kManagerInterface, "GetSession",
      g_variant_new("(s)", sessionId_.c_str()), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, SESSION_START_READ_LIMIT_MS, nullptr, &error);
  if (!reply) {
    logindProblem_ = SessionProblem(error);
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  SubscribeSession(path);
  g_variant_unref(reply);
  reply = g_dbus_connection_call_sync(
      system_, kLogindName, sessionPath_.c_str(), kPropertiesInterface, "GetAll",
      g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, SESSION_START_READ_LIMIT_MS, nullptr, &error);
  if (!reply) {
    logindProblem_ =
        "logind does not say how session " + sessionId_ + " is (" + TakeErrorText(error) + ")";
    return;
  }
  GVariant* properties = g_variant_get_child_value(reply, 0);
  ApplySessionProperties(properties, Facts::Reading);
  g_variant_unref(properties);
  g_variant_unref(reply);
  logindPresent_ = logindEverPresent_ = true;
}

std::string GlibSessionSource::SessionProblem(GError* error) const {
  const std::string name = RemoteErrorName(error);
  const std::string text = TakeErrorText(error);
  if (name == "org.freedesktop.login1.NoSessionForPID")
    return "this process belongs to no login session (" + text + ")";
  if (name == "org.freedesktop.login1.NoSuchSession")
    return "logind knows no session " + sessionId_ + " (" + text + ")";
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return "logind is not running (" + text + ")";
  return "logind did not name the session (" + text + ")";
}

std::string GlibSessionSource::StartLine() const {
  std::vector<std::string> seen;
  if (logindPresent_) seen.push_back(LogindSaid());
  for (const Saver& saver : savers_) {
    if (saver.present) seen.push_back(saver.kind->said);
  }
  const std::string noSaver = session_ ? "no screen saver answers on the session bus"
                                       : "no session bus: " + sessionProblem_;
  if (seen.empty()) {
    return "Tolvane cannot see the lock screen (" + logindProblem_ + "; " + noSaver +
           "): barcodes are typed even while the screen is locked";
  }
  std::string line = "the lock screen is watched through " + seen[0];
  for (std::size_t i = 1; i < seen.size(); ++i) line += " and " + seen[i];
  if (!logindPresent_) {
    return line + "; not through logind (" + logindProblem_ +
           "): sleep and another user's session in front are not seen";
  }
  if (seen.size() == 1) {
    return line + " only (" + noSaver +
           "): where the locker does not tell logind (sway and other wlroots compositors), "
           "barcodes are typed even while the screen is locked";
  }
  return line;
}

// ---------------------------------------------------------------------------------------------
// Screen savers

void GlibSessionSource::FeedSaver(const Saver& saver, bool active) {
  if (saver.kind->shield)
    machine_.ShieldActive(active);
  else if (!GnomeWins(saver))
    machine_.LockerActive(active);
}

void GlibSessionSource::OnSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  auto* saver = static_cast<Saver*>(data);
  saver->owner->FeedSaver(*saver, active);
}

void GlibSessionSource::OnSaverAppeared(GDBusConnection*, const gchar*, const gchar*,
                                        gpointer data) {
  auto* saver = static_cast<Saver*>(data);
  GlibSessionSource& self = *saver->owner;
  const bool first = !saver->watchAnswered;
  saver->watchAnswered = true;
  // The watch's first answer repeats what the read at start found.
  if (first && saver->present) return;
  if (self.GnomeWins(*saver)) return;
  self.ReadSaverLater(*saver);
}

void GlibSessionSource::OnSaverVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* saver = static_cast<Saver*>(data);
  saver->watchAnswered = true;
  Drop(&saver->pending);
  if (!saver->present) return;
  saver->present = false;
  saver->owner->machine_.SourceLost(SessionStateMachine::Source::ScreenSaver);
  saver->owner->Say(std::string(saver->kind->said) +
                    " went away: the lock screen is not seen through it until it is back");
}

void GlibSessionSource::ReadSaverLater(Saver& saver) {
  Drop(&saver.pending);
  saver.pending = g_cancellable_new();
  if (!saver.signal) {
    saver.signal = g_dbus_connection_signal_subscribe(
        session_, saver.kind->busName, saver.kind->interface, "ActiveChanged", saver.kind->path,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnSaverSignal, &saver, nullptr);
  }
  g_dbus_connection_call(session_, saver.kind->busName, saver.kind->path, saver.kind->interface,
                         "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kLaterReadLimitMs, saver.pending,
                         OnSaverRead, &saver);
}

void GlibSessionSource::OnSaverRead(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && TakeCancelled(error)) return;
  auto* saver = static_cast<Saver*>(data);
  GlibSessionSource& self = *saver->owner;
  Drop(&saver->pending);
  if (!reply) {
    const std::string why = TakeErrorText(error);
    if (saver->everPresent)
      self.Say(std::string(saver->kind->said) + " is back but does not answer (" + why +
               "): the lock screen is not seen through it");
    return;
  }
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  saver->present = true;
  self.ReadSaver(*saver, active);
  self.Say(saver->everPresent
               ? std::string(saver->kind->said) +
                     " is back: the lock screen is seen through it again"
               : std::string("the lock screen is now watched through ") + saver->kind->said);
  saver->everPresent = true;
}

// ---------------------------------------------------------------------------------------------
// logind

void GlibSessionSource::SubscribeSession(const std::string& path) {
  // A process with no session (a system service) has no logind source at all: what it types
  // goes on as before, sleep included.
  if (!sleepSignal_) {
    sleepSignal_ = g_dbus_connection_signal_subscribe(
        system_, kLogindName, kManagerInterface, "PrepareForSleep", kLogindPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnManagerSignal, this, nullptr);
  }
  if (path == sessionPath_ && sessionSignal_) return;
  if (sessionSignal_) g_dbus_connection_signal_unsubscribe(system_, sessionSignal_);
  sessionPath_ = path;
  // Every signal of the session's object: Lock, Unlock, and PropertiesChanged (which comes
  // from another interface).
  sessionSignal_ = g_dbus_connection_signal_subscribe(
      system_, kLogindName, nullptr, nullptr, sessionPath_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, OnSessionSignal, this, nullptr);
}

void GlibSessionSource::ApplySessionProperties(GVariant* dictionary, Facts facts) {
  const gchar* id = nullptr;
  if (g_variant_lookup(dictionary, "Id", "&s", &id)) sessionName_ = id;
  const bool changes = facts == Facts::Changes;
  gboolean value = FALSE;
  if (g_variant_lookup(dictionary, "Active", "b", &value) && (changes || !value))
    machine_.Active(value);
  if (g_variant_lookup(dictionary, "LockedHint", "b", &value) && (changes || value))
    machine_.LockedHint(value);
}

void GlibSessionSource::OnManagerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  static_cast<GlibSessionSource*>(data)->machine_.Sleeping(sleeping);
}

void GlibSessionSource::OnSessionSignal(GDBusConnection*, const gchar*, const gchar*,
                                        const gchar* interface, const gchar* signal,
                                        GVariant* parameters, gpointer data) {
  auto& self = *static_cast<GlibSessionSource*>(data);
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
  GVariant* changed = nullptr;
  g_variant_get(parameters, "(&s@a{sv}as)", &changedInterface, &changed, nullptr);
  if (std::strcmp(changedInterface, kSessionInterface) == 0)
    self.ApplySessionProperties(changed, Facts::Changes);
  g_variant_unref(changed);
}

void GlibSessionSource::OnLogindAppeared(GDBusConnection*, const gchar*, const gchar*,
                                         gpointer data) {
  auto& self = *static_cast<GlibSessionSource*>(data);
  const bool first = !self.logindWatchAnswered_;
  self.logindWatchAnswered_ = true;
  if (first && self.logindPresent_) return;
  self.ReadLogindLater();
}

void GlibSessionSource::OnLogindVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& self = *static_cast<GlibSessionSource*>(data);
  self.logindWatchAnswered_ = true;
  Drop(&self.logindPending_);
  if (!self.logindPresent_) return;
  self.logindPresent_ = false;
  self.machine_.SourceLost(SessionStateMachine::Source::Logind);
  self.Say(self.LogindSaid() +
           " went away: the lock screen is not seen through it until it is back");
}

void GlibSessionSource::ReadLogindLater() {
  Drop(&logindPending_);
  logindPending_ = g_cancellable_new();
  g_dbus_connection_call(system_, kLogindName, kLogindPath, kManagerInterface, "GetSession",
                         g_variant_new("(s)", sessionId_.c_str()), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kLaterReadLimitMs, logindPending_,
                         OnSessionFound, this);
}

void GlibSessionSource::OnSessionFound(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && TakeCancelled(error)) return;
  auto& self = *static_cast<GlibSessionSource*>(data);
  if (!reply) return self.LogindReadFailed(self.SessionProblem(error));
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  self.SubscribeSession(path);
  g_variant_unref(reply);
  g_dbus_connection_call(self.system_, kLogindName, self.sessionPath_.c_str(), kPropertiesInterface,
                         "GetAll", g_variant_new("(s)", kSessionInterface),
                         G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kLaterReadLimitMs, self.logindPending_, OnSessionRead, data);
}

void GlibSessionSource::OnSessionRead(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply && TakeCancelled(error)) return;
  auto& self = *static_cast<GlibSessionSource*>(data);
  Drop(&self.logindPending_);
  if (!reply) {
    return self.LogindReadFailed("logind does not say how session " + self.sessionId_ + " is (" +
                                 TakeErrorText(error) + ")");
  }
  GVariant* properties = g_variant_get_child_value(reply, 0);
  self.ApplySessionProperties(properties, Facts::Reading);
  g_variant_unref(properties);
  g_variant_unref(reply);
  self.logindPresent_ = true;
  self.Say(self.logindEverPresent_
               ? self.LogindSaid() + " is back: the lock screen is seen through it again"
               : "the lock screen is now watched through " + self.LogindSaid());
  self.logindEverPresent_ = true;
}

void GlibSessionSource::LogindReadFailed(const std::string& why) {
  Drop(&logindPending_);
  logindProblem_ = why;
  if (logindEverPresent_)
    Say("logind is back but " + why + ": the lock screen is not seen through it");
}

}  // namespace

std::unique_ptr<SessionStateApi> MakeGlibSessionSource(GlibSessionSetup setup) {
  return std::make_unique<GlibSessionSource>(std::move(setup));
}

namespace {

// A bus that goes away must not end the program, which is GLib's default for shared buses.
GDBusConnection* SharedBus(GBusType type, std::string* problem) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
  if (!bus) {
    *problem = TakeErrorText(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// GLib starts a session bus of its own (dbus-launch) when none is named and an X display is:
// one that no desktop's screen saver is on, left running after the program.
bool SessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

std::unique_ptr<SessionStateApi> MakeGlibSessionSourceFromEnvironment(
    std::function<void(const std::string& line)> say) {
  GlibSessionSetup setup;
  setup.systemBus = SharedBus(G_BUS_TYPE_SYSTEM, &setup.systemBusProblem);
  if (SessionBusNamed())
    setup.sessionBus = SharedBus(G_BUS_TYPE_SESSION, &setup.sessionBusProblem);
  else
    setup.sessionBusProblem = "DBUS_SESSION_BUS_ADDRESS is not set";
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id) setup.sessionId = id;
  setup.say = std::move(say);
  GDBusConnection* system = setup.systemBus;
  GDBusConnection* session = setup.sessionBus;
  auto source = MakeGlibSessionSource(std::move(setup));
  if (system) g_object_unref(system);
  if (session) g_object_unref(session);
  return source;
}

}  // namespace tolvane
