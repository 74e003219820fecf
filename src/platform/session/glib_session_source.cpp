/*
 * Joins up to three watches, logind on the system bus and two screen savers on the session bus,
 * into one answer held by a SessionStateMachine. The constructor starts the watches for whichever
 * buses it was given, connects the machine's changes to the listener and says one line about what
 * can be seen. From then on the watches feed the machine, Current reads it and the listener hears
 * of changes. The factories at the end build the source from a given setup or from the
 * environment.
 */
#include "platform/session/glib_session_source.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/glib/glib_dbus.h"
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

  SessionBlock Current() const override { return machine_.Current(); }
  void SetListener(std::function<void(SessionBlock)> changed) override {
    listener_ = std::move(changed);
  }

 private:
  std::string StartLine() const;

  std::function<void(SessionBlock)> listener_;
  // Declared before the watches so that it is destroyed after them: LogindWatch keeps a reference
  // to it.
  SessionStateMachine machine_;
  Say say_;
  GDBusConnection* system_;
  GDBusConnection* session_;
  std::string systemProblem_;
  std::string sessionProblem_;
  std::unique_ptr<LogindWatch> logind_;
  std::unique_ptr<ScreenSaverWatch> gnome_;
  std::unique_ptr<ScreenSaverWatch> freedesktop_;
};

// GLib counts in microseconds, so 1500000 becomes 1500.
std::uint64_t GlibNowMs() {
  return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000);
}

GDBusConnection* Ref(GDBusConnection* bus) {
  return bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
}

// Signals and answers arrive on GLib's default main context, which the program's loop serves:
// the typist yields to it between slices, so a change is told as it comes, between any two
// slices of a barcode.
GlibSessionSource::GlibSessionSource(GlibSessionSetup setup)
    : machine_(setup.nowMs ? std::move(setup.nowMs) : GlibNowMs),
      say_(setup.say ? std::move(setup.say) : [](const std::string&) {}),
      system_(Ref(setup.systemBus)),
      session_(Ref(setup.sessionBus)),
      systemProblem_(std::move(setup.systemBusProblem)),
      sessionProblem_(std::move(setup.sessionBusProblem)) {
  if (session_) {
    gnome_ = std::make_unique<ScreenSaverWatch>(
        session_, kGnomeScreenSaver, machine_, [] { return true; }, say_);
    // GNOME's wins where both answer.
    freedesktop_ = std::make_unique<ScreenSaverWatch>(
        session_, kFreedesktopScreenSaver, machine_, [this] { return !gnome_->Present(); }, say_);
    // gnome_ must be set by now, since freedesktop_'s condition dereferences it.
    gnome_->Start();
    freedesktop_->Start();
  }
  if (system_) {
    logind_ = std::make_unique<LogindWatch>(
        system_, setup.sessionId.empty() ? "auto" : setup.sessionId, machine_, say_);
    logind_->Start();
  }
  // listener_ is still empty while the constructor runs, so what the watches found at start is
  // learned from Current, not from a call.
  machine_.SetListener([this](SessionBlock now) {
    if (listener_) listener_(now);
  });
  say_(StartLine());
}

GlibSessionSource::~GlibSessionSource() {
  // The watches cancel their calls and drop their subscriptions: answers still on their way
  // touch nothing of this.
  logind_.reset();
  // Goes before gnome_, which its condition dereferences.
  freedesktop_.reset();
  gnome_.reset();
  // Released last: LogindWatch unsubscribes through a bare pointer in its destructor, so the
  // connection must still exist then.
  if (system_) g_object_unref(system_);
  if (session_) g_object_unref(session_);
}

// Collects the sources that answered at start and words what is left unseen: no source gives the
// warning with both reasons, and savers without logind miss sleep and session switches. With
// logind and one saver present, seen has two entries and the line just joins their names.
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
  // logind is present past the return above, so a single entry is logind itself.
  if (seen.size() == 1) {
    return line + " only (" + noSaver +
           "): where the locker does not tell logind (sway and other wlroots compositors), "
           "barcodes are typed even while the screen is locked";
  }
  return line;
}

// GLib starts a session bus of its own (dbus-launch) when none is named and an X display is:
// one that no desktop's screen saver is on, left running after the program.
bool SessionBusNamed() {
  // A non-empty address is accepted with no check that a bus answers there. Otherwise a socket
  // must exist, for example /run/user/1000/bus when XDG_RUNTIME_DIR is /run/user/1000.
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

std::unique_ptr<SessionStateApi> MakeGlibSessionSourceFromEnvironment(Say say) {
  GlibSessionSetup setup;
  setup.systemBus = OpenSharedBus(G_BUS_TYPE_SYSTEM, &setup.systemBusProblem);
  if (SessionBusNamed())
    setup.sessionBus = OpenSharedBus(G_BUS_TYPE_SESSION, &setup.sessionBusProblem);
  else
    setup.sessionBusProblem = "DBUS_SESSION_BUS_ADDRESS is not set";
  if (const char* id = std::getenv("XDG_SESSION_ID")) setup.sessionId = id;
  setup.say = std::move(say);
  // Kept aside because the source takes references of its own: the ones held here are dropped
  // below once it has them.
  GDBusConnection* system = setup.systemBus;
  GDBusConnection* session = setup.sessionBus;
  auto source = MakeGlibSessionSource(std::move(setup));
  if (system) g_object_unref(system);
  if (session) g_object_unref(session);
  return source;
}

}  // namespace tolvane
