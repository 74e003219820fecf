// The session source against python3-dbusmock's logind and screen savers on two private buses
// (one standing for the system bus): which sources it finds at start and what it says, each
// signal into the state, sources that go away and come back, the session it asks logind for.
#include "platform/session/glib_session_source.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// The macro has to expand to a string literal, since it is joined to the next literal. As a
// std::string the result can take a template's file name with + at each use.
const std::string kSupport = TOLVANE_TEST_SUPPORT_DIR "/dbusmock/";
constexpr char kSessionPath[] = "/org/freedesktop/login1/session/auto";

// Lets GLib's default context run until `done` holds (or a generous limit passes).
bool Spin(const std::function<bool()>& done, int limitMs = 8000) {
  // GLib's monotonic clock counts microseconds, so 8000 ms becomes 8,000,000. The factor is
  // widened to 64 bits before the multiplication.
  const gint64 end = g_get_monotonic_time() + gint64{limitMs} * 1000;
  // The blocking iteration returns only when some source has work. On a quiet bus this 10 ms timer
  // is what wakes it, so that both the condition and the time limit are looked at again.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  // The callback keeps itself alive, so without this each call would leave one more timer in the
  // default context.
  g_source_remove(tick);
  // Asked once more after the loop, so a condition met by the very last iteration still counts.
  // The predicate is therefore called repeatedly and must bear that.
  return done();
}

// Lets whatever is on its way arrive (for checks that something did NOT change).
void Settle() {
  // The condition never holds, so this runs the loop for the full 300 ms; the false it returns
  // means nothing.
  Spin([] { return false; }, 300);
}

// Returns a reference the caller must close and release, or null after recording a failure that
// does not stop the test.
GDBusConnection* Connect(const char* address) {
  GError* error = nullptr;
  // Opens a new connection on each call, where g_bus_get_sync would hand out the process's shared
  // one. The message-bus flag makes GDBus say Hello and get a unique name, without which a bus
  // daemon refuses further calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    ADD_FAILURE() << "cannot connect to " << address << ": " << error->message;
    g_error_free(error);
  }
  return bus;
}

// A python3-dbusmock process serving TEMPLATE on the given bus until stopped.
class Mock {
 public:
  // Returns once the mock owns its bus name, so a source made next can find it at start. The
  // control connection must be on the same bus as busAddress, or the wait looks for the name in
  // the wrong place.
  Mock(const std::string& busAddress, bool systemBus, const std::string& templ,
       const std::string& parameters, GDBusConnection* control, const char* name)
      : control_(control), name_(name) {
    // A copy of the environment: only the child sees the changed address. The setter may move the
    // array, hence the assignment back.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, systemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS",
                           busAddress.c_str(), TRUE);
    // Holds bare pointers into the parameters' strings, which live until the spawn below has used
    // them.
    std::vector<const char*> argv{"/usr/bin/python3", "-m",
                                  "dbusmock",         systemBus ? "--system" : "--session",
                                  "--template",       templ.c_str()};
    if (!parameters.empty()) {
      argv.push_back("--parameters");
      argv.push_back(parameters.c_str());
    }
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Not reaping is what keeps the child ours: otherwise GLib puts a process in between, and Stop
    // could not wait for this pid.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), env, G_SPAWN_DO_NOT_REAP_CHILD,
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "cannot start dbusmock: " << error->message;
      g_error_free(error);
      pid_ = 0;
    }
    g_strfreev(env);
    EXPECT_TRUE(WaitOwned(true)) << name_ << " did not appear";
  }
  ~Mock() { Stop(); }

  // Can be called twice: a test may stop a mock by hand and the destructor then finds pid_ at 0.
  // That check also matters because kill with pid 0 would signal the test's whole process group.
  void Stop() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    // Collects the child so that no zombie stays. The wait for the name follows, because the next
    // mock of the same name must find it free.
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    EXPECT_TRUE(WaitOwned(false)) << name_ << " did not go away";
  }

 private:
  // Asks the bus daemon itself, up to 500 times with 20 ms between, so about 10 s plus the calls'
  // own time. The calls block without running the default context, so signals meant for the source
  // stay queued until the next Spin.
  bool WaitOwned(bool owned) {
    for (int i = 0; i < 500; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          control_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", name_), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      // GVariant writes a gboolean, which is an int, so a bool would be too small here. A call
      // that fails leaves FALSE and counts as not owned.
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      if (static_cast<bool>(has) == owned) return true;
      g_usleep(20000);
    }
    return false;
  }

  // Borrowed from the fixture, which must stop its mocks before it closes the connection.
  GDBusConnection* control_;
  // The pointer is kept, not the text, so it must outlive the mock; the fixture passes literals.
  const char* name_;
  // 0 stands for no running process: not started, failed to start, or stopped.
  GPid pid_ = 0;
};

// Gives each test two private buses with one connection on each, shared by the source, the mocks'
// name checks and the test's own calls. Start the mocks first, then the source, then change the
// mocks' state and run the loop until the source shows it.
class SessionSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    systemBus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(systemBus_);
    sessionBus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(sessionBus_);
    // The addresses come from the bus objects, not the environment: each g_test_dbus_up sets
    // DBUS_SESSION_BUS_ADDRESS, so the second overwrites the first.
    system_ = Connect(g_test_dbus_get_bus_address(systemBus_));
    session_ = Connect(g_test_dbus_get_bus_address(sessionBus_));
  }
  void TearDown() override {
    // The order matters: the source goes first so that it does not react to the mocks' end, then
    // the mocks, whose Stop still asks over the connections, then the connections, and the buses
    // last.
    source.reset();
    logind.reset();
    gnome.reset();
    freedesktop.reset();
    for (GDBusConnection* bus : {system_, session_}) {
      if (!bus) continue;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_test_dbus_down(sessionBus_);
    g_object_unref(sessionBus_);
    g_test_dbus_down(systemBus_);
    g_object_unref(systemBus_);
  }

  // logind with the given sessions ([] for none), e.g. R"([{"id": "auto"}])".
  void StartLogind(const std::string& sessions = R"([{"id": "auto"}])") {
    // The new mock is built before the assignment destroys the old one. A running mock must be
    // stopped first, or its name is still owned and the wait for the new one succeeds at once.
    logind = std::make_unique<Mock>(
        g_test_dbus_get_bus_address(systemBus_), true, kSupport + "logind_sessions.py",
        R"({"sessions": )" + sessions + "}", system_, "org.freedesktop.login1");
  }
  void StartGnome() {
    gnome = std::make_unique<Mock>(g_test_dbus_get_bus_address(sessionBus_), false,
                                   "gnome_screensaver", "", session_, "org.gnome.ScreenSaver");
  }
  // KDE's locker, or with inhibitOnly the idle-inhibition proxy GNOME runs under that name.
  void StartFreedesktop(bool inhibitOnly = false) {
    // Both variants own the same bus name, so the source cannot tell them apart by the name alone.
    // An empty parameter string leaves the option off the command line.
    freedesktop = std::make_unique<Mock>(
        g_test_dbus_get_bus_address(sessionBus_), false, kSupport + "freedesktop_screensaver.py",
        inhibitOnly ? R"({"inhibit_only": true})" : "", session_, "org.freedesktop.ScreenSaver");
  }

  // Mocks that should count as present at start must be running by now. The start line is already
  // in said when this returns, since the tests read it without running the loop. The callbacks
  // capture the fixture, so the source must go before it does.
  void StartSource(const std::string& sessionId = "", bool withSystem = true,
                   bool withSession = true) {
    GlibSessionSetup setup;
    // A bus that is left out gets a reason in place of a connection; the tests look for that text
    // in the start line.
    if (withSystem)
      setup.systemBus = system_;
    else
      setup.systemBusProblem = "Could not connect: No such file or directory";
    if (withSession)
      setup.sessionBus = session_;
    else
      setup.sessionBusProblem = "DBUS_SESSION_BUS_ADDRESS is not set";
    setup.sessionId = sessionId;
    setup.say = [this](const std::string& line) { said.push_back(line); };
    // The clock stands still unless a test moves nowMs, so time-outs in the source do not depend
    // on how long the loop really ran.
    setup.nowMs = [this] { return nowMs; };
    source = MakeGlibSessionSource(std::move(setup));
    source->SetListener([this](SessionBlock now) { told.push_back(now); });
  }

  // A call the test makes to a mock, answered before it returns.
  void Call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
            const char* method, GVariant* parameters) {
    // The call takes over the floating parameters, and null means no arguments. Signals the mock
    // sends meanwhile are not served here; they reach the source when the loop next runs.
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  void Logind(const char* path, const char* interface, const char* method, GVariant* parameters) {
    Call(system_, "org.freedesktop.login1", path, interface, method, parameters);
  }
  void SetLockedHint(bool locked) {
    Logind(kSessionPath, "org.freedesktop.login1.Session", "SetLockedHint",
           g_variant_new("(b)", locked));
  }
  void SetSessionActive(bool active) {
    // Logind offers no method to set Active, so this goes through dbusmock's own interface, which
    // changes the property and emits PropertiesChanged. Building the tuple consumes the builder,
    // so it needs no clearing.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Active", g_variant_new_boolean(active));
    Logind(kSessionPath, "org.freedesktop.DBus.Mock", "UpdateProperties",
           g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &changed));
  }
  void SessionSignal(const char* signal) {
    // Lock and Unlock are methods of a logind session that take no arguments and lead to signals
    // of the same name.
    Logind(kSessionPath, "org.freedesktop.login1.Session", signal, nullptr);
  }
  void PrepareForSleep(bool sleeping) {
    // EmitSignal wants the arguments as an array of variants beside their signature, so the single
    // boolean is wrapped once more. True announces the sleep, false the waking.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(sleeping));
    Logind(
        "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args));
  }
  void GnomeActive(bool active) {
    Call(session_, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
         "SetActive", g_variant_new("(b)", active));
  }
  void FreedesktopActive(bool active) {
    Call(session_, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
         "SetActive", g_variant_new("(b)", active));
  }

  // Passes at once if the state already holds, so it cannot show that something stayed as it was;
  // for that the tests call Settle and then look at Current.
  bool Becomes(SessionBlock block) {
    return Spin([&] { return source->Current() == block; });
  }
  // Searches every line since said was last cleared, so an older identical line would satisfy it
  // too.
  bool Says(const std::string& line) {
    return Spin([&] {
      for (const auto& s : said) {
        if (s == line) return true;
      }
      return false;
    });
  }

  GTestDBus* systemBus_ = nullptr;
  GTestDBus* sessionBus_ = nullptr;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  std::unique_ptr<Mock> logind, gnome, freedesktop;
  std::unique_ptr<SessionStateApi> source;
  std::vector<std::string> said;
  std::vector<SessionBlock> told;
  std::uint64_t nowMs = 1000;
};

const std::string kUnseen = "barcodes are typed even while the screen is locked";

// Which sources answer at start, and the one line that says so.
TEST_F(SessionSourceTest, StartLineNamesTheSourcesThatAnswer) {
  // The flags pick the mocks to start; inhibitOnly has an effect only where freedesktop is set.
  struct Case {
    const char* name;
    bool logind, gnome, freedesktop, inhibitOnly;
    std::string line;
  } cases[] = {
      {"GNOME", true, true, true, true,
       "the lock screen is watched through logind (session auto) and GNOME's screen saver"},
      {"KDE", true, false, true, false,
       "the lock screen is watched through logind (session auto) and the desktop's screen saver "
       "(org.freedesktop.ScreenSaver)"},
      {"both answer: GNOME's wins", true, true, true, false,
       "the lock screen is watched through logind (session auto) and GNOME's screen saver"},
      {"sway: logind only", true, false, false, false,
       "the lock screen is watched through logind (session auto) only (no screen saver answers "
       "on the session bus): where the locker does not tell logind (sway and other wlroots "
       "compositors), " +
           kUnseen},
      {"screen saver only", false, true, false, false,
       "the lock screen is watched through GNOME's screen saver; not through logind (logind is "
       "not running (Name \"org.freedesktop.login1\" does not exist)): sleep and another "
       "user's session in front are not seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    if (c.logind) StartLogind();
    if (c.gnome) StartGnome();
    if (c.freedesktop) StartFreedesktop(c.inhibitOnly);
    StartSource();
    // Has to end the test on failure, as said[0] and said.back() below need an element.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], c.line);
    // Said once: the name watches' first answers repeat what the start found.
    Settle();
    EXPECT_EQ(said.size(), 1u) << said.back();
    // The cases share the buses, so each must leave no name owned for the next; a mock's Stop
    // waits until its name is free.
    source.reset();
    logind.reset();
    gnome.reset();
    freedesktop.reset();
  }
}

TEST_F(SessionSourceTest, NoSourceAtAllIsSaid) {
  // Both problem texts from StartSource must turn up word for word inside the brackets.
  StartSource("", false, false);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0],
            "Tolvane cannot see the lock screen (no system bus: Could not connect: No such file "
            "or directory; no session bus: DBUS_SESSION_BUS_ADDRESS is not set): " +
                kUnseen);
  EXPECT_EQ(source->Current(), SessionBlock::None);
}

// A process with no session (a system service, a kiosk account): no logind source, typing as
// before, even through sleep.
TEST_F(SessionSourceTest, ProcessWithoutSessionHasNoLogindSource) {
  // Logind runs here but knows no sessions, so its own refusal becomes the reason in the line,
  // unlike the case where logind is missing.
  StartLogind("[]");
  StartSource();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0],
            "Tolvane cannot see the lock screen (this process belongs to no login session "
            "(Caller does not belong to any known session); no screen saver answers on the "
            "session bus): " +
                kUnseen);
  // The mock does send this signal, so a state still at None after the wait means that the source
  // leaves it aside.
  PrepareForSleep(true);
  Settle();
  EXPECT_EQ(source->Current(), SessionBlock::None);
  EXPECT_EQ(said.size(), 1u);
}

// XDG_SESSION_ID names the session; without it logind's "auto" is the caller's own.
TEST_F(SessionSourceTest, SessionIdChoosesTheSession) {
  // Only c7 starts locked, so the Locked read below cannot come from the auto session.
  StartLogind(R"([{"id": "auto"}, {"id": "c7", "locked": true}])");
  StartSource("c7");
  EXPECT_EQ(said.at(0),
            "the lock screen is watched through logind (session c7) only (no screen "
            "saver answers on the session bus): where the locker does not tell "
            "logind (sway and other wlroots compositors), " +
                kUnseen);
  // Read before the loop ran: the outputs made next already know.
  EXPECT_EQ(source->Current(), SessionBlock::Locked);
  // The other session's lock is not ours.
  SetLockedHint(true);
  // The auto session stays locked from here on, so a source that followed it would never get to
  // None.
  Logind("/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", "SetLockedHint",
         g_variant_new("(b)", FALSE));
  EXPECT_TRUE(Becomes(SessionBlock::None));
  source.reset();

  // Cleared so that the first line is the second source's start line. The same logind still runs,
  // but c9 is not on its list.
  said.clear();
  StartSource("c9");
  EXPECT_EQ(said.at(0),
            "Tolvane cannot see the lock screen (logind knows no session c9 (No session 'c9' "
            "known); no screen saver answers on the session bus): " +
                kUnseen);
}

// Each step waits for its state before the next signal goes out, which fixes the order of changes
// compared at the end.
TEST_F(SessionSourceTest, LogindSignalsIntoTheState) {
  StartLogind();
  StartSource();
  EXPECT_EQ(source->Current(), SessionBlock::None);

  SetLockedHint(true);
  EXPECT_TRUE(Becomes(SessionBlock::Locked));
  // Unlock is a request: only the lock's end restarts typing.
  SessionSignal("Unlock");
  Settle();
  EXPECT_EQ(source->Current(), SessionBlock::Locked);
  SetLockedHint(false);
  EXPECT_TRUE(Becomes(SessionBlock::None));

  SetSessionActive(false);
  EXPECT_TRUE(Becomes(SessionBlock::OtherSession));
  SetSessionActive(true);
  EXPECT_TRUE(Becomes(SessionBlock::None));

  PrepareForSleep(true);
  EXPECT_TRUE(Becomes(SessionBlock::Asleep));
  PrepareForSleep(false);
  EXPECT_TRUE(Becomes(SessionBlock::None));

  // A Lock nobody confirms blocks for two seconds of the clock given, no longer.
  SessionSignal("Lock");
  EXPECT_TRUE(Becomes(SessionBlock::Locking));
  // Locking began with the clock at 1000, and 3001 is just past its two seconds. No loop runs
  // before the next check, so Current itself must notice that the time is up.
  nowMs += 2001;
  EXPECT_EQ(source->Current(), SessionBlock::None);

  // Seven changes: the Unlock adds none, and the lapse of the unconfirmed Lock is not expected
  // here either.
  const std::vector<SessionBlock> expected{
      SessionBlock::Locked, SessionBlock::None, SessionBlock::OtherSession, SessionBlock::None,
      SessionBlock::Asleep, SessionBlock::None, SessionBlock::Locking};
  // Told from the loop, each change in turn.
  Spin([&] { return told.size() >= expected.size(); });
  EXPECT_EQ(told, expected);
}

// A signal is told as the loop serves it, with the state it brings already in place: the
// gate a listener asks again sees the change it is told of.
TEST_F(SessionSourceTest, ChangeIsToldAsTheLoopServesIt) {
  StartLogind();
  StartSource();
  Settle();
  std::vector<SessionBlock> seenWhenTold;
  // Takes the place of the listener set by StartSource and calls back into the source from inside
  // the notification, so Current must give the new state even then.
  source->SetListener([&](SessionBlock now) {
    told.push_back(now);
    seenWhenTold.push_back(source->Current());
  });
  SetLockedHint(true);
  EXPECT_TRUE(Spin([&] { return !told.empty(); }));
  SetLockedHint(false);
  EXPECT_TRUE(Spin([&] { return told.size() >= 2; }));
  const std::vector<SessionBlock> expected{SessionBlock::Locked, SessionBlock::None};
  EXPECT_EQ(told, expected);
  EXPECT_EQ(seenWhenTold, expected);
}

TEST_F(SessionSourceTest, GnomeShieldConfirmsALockButABlankStopsNothing) {
  StartLogind();
  StartGnome();
  StartSource();
  GnomeActive(true);  // a blank: the first key wakes the screen
  Settle();
  EXPECT_EQ(source->Current(), SessionBlock::None);
  GnomeActive(false);

  // The same saver signal now follows a Lock, and that makes it a confirmation: Locking becomes
  // Locked.
  SessionSignal("Lock");
  EXPECT_TRUE(Becomes(SessionBlock::Locking));
  GnomeActive(true);
  EXPECT_TRUE(Becomes(SessionBlock::Locked));
  // A minute is far beyond the two seconds after which an unconfirmed Lock lapses; a confirmed one
  // must not.
  nowMs += 60000;
  EXPECT_EQ(source->Current(), SessionBlock::Locked);
  // The shield down: the lock is over.
  GnomeActive(false);
  EXPECT_TRUE(Becomes(SessionBlock::None));
}

// Unlike GNOME's, this saver's active state means locked by itself: no Lock signal is sent in this
// test.
TEST_F(SessionSourceTest, KdeLockerActiveMeansLocked) {
  StartLogind();
  StartFreedesktop();
  FreedesktopActive(true);
  StartSource();
  // Locked at start: read before the loop runs.
  EXPECT_EQ(source->Current(), SessionBlock::Locked);
  FreedesktopActive(false);
  EXPECT_TRUE(Becomes(SessionBlock::None));
  FreedesktopActive(true);
  EXPECT_TRUE(Becomes(SessionBlock::Locked));
}

TEST_F(SessionSourceTest, WhereBothAnswerTheFreedesktopOneIsNotHeard) {
  StartGnome();
  StartFreedesktop();
  StartSource();
  // Alone, this saver would turn the state to Locked, as the KDE test shows; with GNOME's present
  // it must change nothing.
  FreedesktopActive(true);
  Settle();
  EXPECT_EQ(source->Current(), SessionBlock::None);
}

TEST_F(SessionSourceTest, LogindThatGoesAwayAndComesBack) {
  StartLogind(R"([{"id": "auto", "locked": true}])");
  StartSource();
  EXPECT_EQ(source->Current(), SessionBlock::Locked);
  // The name is already gone when this returns, but the source learns of it only once the loop
  // runs.
  logind->Stop();
  // What it said no longer holds.
  EXPECT_TRUE(Becomes(SessionBlock::None));
  EXPECT_TRUE(Says(
      "logind (session auto) went away: the lock screen is not seen through it until it is back"));
  // The new process starts out locked and nobody sends a change, so the source must read the state
  // afresh when the name returns.
  StartLogind(R"([{"id": "auto", "locked": true}])");
  EXPECT_TRUE(Becomes(SessionBlock::Locked));
  EXPECT_TRUE(Says("logind (session auto) is back: the lock screen is seen through it again"));
  // Its signals are heard again.
  SetLockedHint(false);
  EXPECT_TRUE(Becomes(SessionBlock::None));
  SetSessionActive(false);
  EXPECT_TRUE(Becomes(SessionBlock::OtherSession));
}

TEST_F(SessionSourceTest, ScreenSaverThatGoesAwayComesBackOrAppearsLate) {
  StartLogind();
  StartFreedesktop();
  FreedesktopActive(true);
  StartSource();
  EXPECT_EQ(source->Current(), SessionBlock::Locked);
  freedesktop->Stop();
  EXPECT_TRUE(Becomes(SessionBlock::None));
  EXPECT_TRUE(
      Says("the desktop's screen saver (org.freedesktop.ScreenSaver) went away: the lock "
           "screen is not seen through it until it is back"));
  // Waiting for the line that it is back makes sure the source has found the new process before
  // the test changes its state.
  StartFreedesktop();
  EXPECT_TRUE(
      Says("the desktop's screen saver (org.freedesktop.ScreenSaver) is back: the lock "
           "screen is seen through it again"));
  FreedesktopActive(true);
  EXPECT_TRUE(Becomes(SessionBlock::Locked));
  FreedesktopActive(false);
  EXPECT_TRUE(Becomes(SessionBlock::None));

  // A desktop whose shell starts after Tolvane.
  StartGnome();
  EXPECT_TRUE(Says("the lock screen is now watched through GNOME's screen saver"));
  // Sent without waiting for Locking in between. The two signals travel over different buses, and
  // the state must end at Locked.
  SessionSignal("Lock");
  GnomeActive(true);
  EXPECT_TRUE(Becomes(SessionBlock::Locked));
}

}  // namespace
}  // namespace tolvane::testing
