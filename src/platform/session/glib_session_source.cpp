#include "platform/session/glib_session_source.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/session/gdbus_calls.h"
#include "platform/session/logind_watch.h"
#include "platform/session/screen_saver_watch.h"
#include "platform/session/session_state_machine.h"

namespace tolvane {
namespace {

class GlibSessionSource final : public SessionStateApi {
 public:
  explicit GlibSessionSource(GlibSessionSetup setup);
  ~GlibSessionSource() override;
  GlibSessionSource(const GlibSessionSource&) = delete;
  GlibSessionSource& operator=(const GlibSessionSource&) = delete;

  SessionBlock Current() const override;
  void SetListener(std::function<void(SessionBlock)> changed) override;

 private:
  std::string StartLine() const;
  // Serves what the sources' own context has received, at once (see own_).
  void Drain() const;
  void Tell(SessionBlock now) const;
  static GSourceFuncs* BridgeFuncs();
  static gboolean BridgePrepare(GSource* source, gint* timeoutMs);
  static gboolean BridgeCheck(GSource* source);
  static gboolean BridgeDispatch(GSource* source, GSourceFunc, gpointer);

  // The sources' signals and answers arrive on a context of their own, which the default
  // context serves through a bridge (the loop's normal course) and which each look serves too:
  // the loop does not run while a barcode is typed (its pauses block it), and a lock signalled
  // meanwhile must stop the next barcode, not the one after.
  GMainContext* own_ = g_main_context_new();
  GSource* bridge_ = nullptr;
  mutable bool looking_ = false;
  mutable std::vector<SessionBlock> untold_;
  mutable guint tellSource_ = 0;
  std::function<void(SessionBlock)> listener_;

  mutable SessionStateMachine machine_;
  std::function<void(const std::string&)> say_;
  GDBusConnection* system_;
  GDBusConnection* session_;
  std::string systemProblem_;
  std::string sessionProblem_;
  std::unique_ptr<LogindWatch> logind_;
  std::unique_ptr<ScreenSaverWatch> gnome_;
  std::unique_ptr<ScreenSaverWatch> freedesktop_;
};

std::uint64_t GlibNowMs() {
  return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000);
}

GDBusConnection* Ref(GDBusConnection* bus) {
  return bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
}

struct Bridge {
  GSource source;
  GlibSessionSource* self;
};

GlibSessionSource::GlibSessionSource(GlibSessionSetup setup)
    : machine_(setup.nowMs ? std::move(setup.nowMs) : GlibNowMs),
      say_(setup.say ? std::move(setup.say) : [](const std::string&) {}),
      system_(Ref(setup.systemBus)),
      session_(Ref(setup.sessionBus)),
      systemProblem_(std::move(setup.systemBusProblem)),
      sessionProblem_(std::move(setup.sessionBusProblem)) {
  g_main_context_acquire(own_);
  // Subscriptions, name watches and the answers to later calls all land on own_.
  g_main_context_push_thread_default(own_);
  if (session_) {
    gnome_ = std::make_unique<ScreenSaverWatch>(
        session_, kGnomeScreenSaver, machine_, [] { return true; }, say_);
    // GNOME's wins where both answer.
    freedesktop_ = std::make_unique<ScreenSaverWatch>(
        session_, kFreedesktopScreenSaver, machine_, [this] { return !gnome_->Present(); }, say_);
    gnome_->Start();
    freedesktop_->Start();
  }
  if (system_) {
    logind_ = std::make_unique<LogindWatch>(
        system_, setup.sessionId.empty() ? "auto" : setup.sessionId, machine_, say_);
    logind_->Start();
  }
  g_main_context_pop_thread_default(own_);
  machine_.SetListener([this](SessionBlock now) { Tell(now); });

  bridge_ = g_source_new(BridgeFuncs(), sizeof(Bridge));
  reinterpret_cast<Bridge*>(bridge_)->self = this;
  // own_ is woken through its one descriptor when another thread (GDBus's) adds to it.
  gint priority = 0;
  g_main_context_prepare(own_, &priority);
  GPollFD fds[8];
  gint timeoutMs = -1;
  const gint n = g_main_context_query(own_, G_MAXINT, &timeoutMs, fds, 8);
  for (gint i = 0; i < n && i < 8; ++i)
    g_source_add_unix_fd(bridge_, fds[i].fd, static_cast<GIOCondition>(fds[i].events));
  g_source_attach(bridge_, nullptr);
  say_(StartLine());
}

SessionBlock GlibSessionSource::Current() const {
  looking_ = true;
  Drain();
  looking_ = false;
  return machine_.Current();
}

void GlibSessionSource::SetListener(std::function<void(SessionBlock)> changed) {
  listener_ = std::move(changed);
}

void GlibSessionSource::Tell(SessionBlock now) const {
  if (!looking_) {
    if (listener_) listener_(now);
    return;
  }
  // The look is made in the middle of a barcode: its listener hears of it from the loop, each
  // change in turn.
  untold_.push_back(now);
  if (tellSource_) return;
  tellSource_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<const GlibSessionSource*>(data);
        self->tellSource_ = 0;
        std::vector<SessionBlock> untold;
        untold.swap(self->untold_);
        for (SessionBlock block : untold) {
          if (self->listener_) self->listener_(block);
        }
        return G_SOURCE_REMOVE;
      },
      const_cast<GlibSessionSource*>(this));
}

void GlibSessionSource::Drain() const {
  g_main_context_push_thread_default(own_);
  while (g_main_context_iteration(own_, FALSE)) {
  }
  g_main_context_pop_thread_default(own_);
}

GSourceFuncs* GlibSessionSource::BridgeFuncs() {
  static GSourceFuncs funcs{BridgePrepare, BridgeCheck, BridgeDispatch, nullptr, nullptr, nullptr};
  return &funcs;
}

gboolean GlibSessionSource::BridgePrepare(GSource* source, gint* timeoutMs) {
  const GlibSessionSource& self = *reinterpret_cast<Bridge*>(source)->self;
  gint priority = 0;
  const gboolean ready = g_main_context_prepare(self.own_, &priority);
  GPollFD fds[8];
  g_main_context_query(self.own_, priority, timeoutMs, fds, 8);
  return ready;
}

gboolean GlibSessionSource::BridgeCheck(GSource* source) {
  return g_main_context_pending(reinterpret_cast<Bridge*>(source)->self->own_);
}

gboolean GlibSessionSource::BridgeDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Bridge*>(source)->self->Drain();
  return G_SOURCE_CONTINUE;
}

GlibSessionSource::~GlibSessionSource() {
  if (tellSource_) g_source_remove(tellSource_);
  g_source_destroy(bridge_);
  g_source_unref(bridge_);
  logind_.reset();
  freedesktop_.reset();
  gnome_.reset();
  // The answers to calls given up touch nothing of this; they free what they carry.
  Drain();
  g_main_context_release(own_);
  g_main_context_unref(own_);
  if (system_) g_object_unref(system_);
  if (session_) g_object_unref(session_);
}

std::string GlibSessionSource::StartLine() const {
  const bool logind = logind_ && logind_->Present();
  std::vector<std::string> seen;
  if (logind) seen.push_back(logind_->Said());
  for (const auto* saver : {gnome_.get(), freedesktop_.get()}) {
    if (saver && saver->Present()) seen.push_back(saver->Said());
  }
  const std::string noLogind = logind_ ? logind_->Problem() : "no system bus: " + systemProblem_;
  const std::string noSaver = session_ ? "no screen saver answers on the session bus"
                                       : "no session bus: " + sessionProblem_;
  if (seen.empty()) {
    return "Tolvane cannot see the lock screen (" + noLogind + "; " + noSaver +
           "): barcodes are typed even while the screen is locked";
  }
  std::string line = "the lock screen is watched through " + seen[0];
  for (std::size_t i = 1; i < seen.size(); ++i) line += " and " + seen[i];
  if (!logind) {
    return line + "; not through logind (" + noLogind +
           "): sleep and another user's session in front are not seen";
  }
  if (seen.size() == 1) {
    return line + " only (" + noSaver +
           "): where the locker does not tell logind (sway and other wlroots compositors), "
           "barcodes are typed even while the screen is locked";
  }
  return line;
}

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

std::unique_ptr<SessionStateApi> MakeGlibSessionSource(GlibSessionSetup setup) {
  return std::make_unique<GlibSessionSource>(std::move(setup));
}

std::unique_ptr<SessionStateApi> MakeGlibSessionSourceFromEnvironment(
    std::function<void(const std::string& line)> say) {
  GlibSessionSetup setup;
  setup.systemBus = SharedBus(G_BUS_TYPE_SYSTEM, &setup.systemBusProblem);
  if (SessionBusNamed())
    setup.sessionBus = SharedBus(G_BUS_TYPE_SESSION, &setup.sessionBusProblem);
  else
    setup.sessionBusProblem = "DBUS_SESSION_BUS_ADDRESS is not set";
  if (const char* id = std::getenv("XDG_SESSION_ID")) setup.sessionId = id;
  setup.say = std::move(say);
  GDBusConnection* system = setup.systemBus;
  GDBusConnection* session = setup.sessionBus;
  auto source = MakeGlibSessionSource(std::move(setup));
  if (system) g_object_unref(system);
  if (session) g_object_unref(session);
  return source;
}

}  // namespace tolvane
