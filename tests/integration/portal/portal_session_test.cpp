// The RemoteDesktop portal client against a fake portal on a private session bus: what it asks
// for, how it keeps the desktop's grant, and what the user is told when something fails.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_portal.h"
#include "platform/glib/glib_timers.h"
#include "platform/portal/portal_keyboard.h"
#include "platform/portal/portal_token_file.h"
#include "platform/portal/remote_desktop_portal.h"

namespace tolvane::testing {
namespace {

using std::chrono::milliseconds;

// Serves the default main context, as the program's loop does, until `done` or the limit.
bool Pump(const std::function<bool()>& done, milliseconds limit = milliseconds(2000)) {
  // `done` is asked before the clock, so a condition that already holds returns true without
  // serving the loop.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration below blocks until some source is ready; this timer wakes it after about 10
    // ms, so `done` and the deadline are looked at again even when nothing else happens.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another source may have ended the iteration first. The unused timer is then still attached
    // and would pile up with those of later turns.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

// The condition is never met, so the full time is spent serving the loop. Used to show that
// nothing further arrives.
void PumpFor(milliseconds time) {
  Pump([] { return false; }, time);
}

// A file that cannot be opened reads as "", the same as an empty one, so tests that care about
// existence ask the file system.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string StringOption(GVariant* options, const char* key) {
  const char* value = nullptr;
  return g_variant_lookup(options, key, "&s", &value) ? value : "<none>";
}

guint32 UintOption(GVariant* options, const char* key) {
  // A failed lookup leaves the value alone, so 0xffffffff means the key is missing or not a
  // uint32.
  guint32 value = 0xffffffff;
  g_variant_lookup(options, key, "u", &value);
  return value;
}

// Gives each test a private bus daemon, a temporary folder for the grant and, through Serve, a
// fake portal on that bus. Sessions from Start are kept in sessions_ and report through callbacks
// that capture the fixture, into states_, whys_ and notes_. Callbacks run when the test serves the
// default context, so those vectors need no lock.
class PortalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Also sets DBUS_SESSION_BUS_ADDRESS for the process, which FakePortal reads when it connects,
    // so it has to come before Serve.
    g_test_dbus_up(bus_);
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/tolvane-portal-XXXXXX";
    folder_ = mkdtemp(pattern);
    tokenPath_ = folder_ + "/portal-grant";
  }

  void TearDown() override {
    // The sessions go first, while portal and bus are still there to receive their Close and
    // before the vectors their callbacks write to are gone.
    sessions_.clear();
    portal_.reset();
    PumpFor(milliseconds(0));
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    std::filesystem::remove_all(folder_);
  }

  // A reference from an earlier Serve dangles once this is called again. `portal_` is the newest
  // portal, and it is the one OptionsOf and Members read.
  FakePortal& Serve(PortalScript script = {}) {
    portal_.reset();  // the portal's name is free again before the next one asks for it
    portal_ = std::make_unique<FakePortal>(std::move(script));
    return *portal_;
  }

  PortalOptions Options() {
    PortalOptions options;
    options.appId = "tolvane";
    options.tokenPath = tokenPath_;
    // Short, so that the cases where the portal stays silent end quickly. The expected messages
    // quote it ("within 300 ms"), and the test of a held Start picks its waiting time by it.
    options.callTimeoutMs = 300;
    // One entry goes into both vectors per report, so states_[i] and whys_[i] belong together.
    options.changed = [this](PortalState state, const std::string& why) {
      states_.push_back(state);
      whys_.push_back(why);
    };
    options.say = [this](const std::string& note) { notes_.push_back(note); };
    return options;
  }

  // A started session kept by the fixture, or null with error_ set.
  RemoteDesktopSession* Start(PortalOptions options) {
    error_.clear();
    auto session = StartRemoteDesktopSession(std::move(options), &error_);
    if (!session) return nullptr;
    // The vector owns the session through a pointer, so the raw pointer returned stays good while
    // more sessions are added, until sessions_ is cleared. Keeping the session also keeps its hold
    // on the grant.
    sessions_.push_back(std::move(session));
    return sessions_.back().get();
  }
  RemoteDesktopSession* Start() { return Start(Options()); }

  // The options dictionary of the n-th call of `member` (a new reference), or null.
  GVariant* OptionsOf(const std::string& member, size_t nth = 0) {
    std::vector<PortalCall> calls = portal_->Calls();
    GVariant* found = nullptr;
    for (const PortalCall& call : calls) {
      // `nth` is counted down only on a matching member. With nth = 1 the first match is passed
      // over (1 > 0, leaving 0) and the second is taken.
      if (call.member != member || nth-- > 0) continue;
      // The child has a reference of its own, so it survives freeing the calls; the caller must
      // unref it.
      found = g_variant_get_child_value(call.parameters, g_variant_n_children(call.parameters) - 1);
      break;
    }
    FakePortal::Free(calls);
    return found;
  }

  // In order of arrival, property reads included as "Get version", so a whole set-up can be
  // compared with one list.
  std::vector<std::string> Members() {
    std::vector<PortalCall> calls = portal_->Calls();
    std::vector<std::string> members;
    for (const PortalCall& call : calls) members.push_back(call.member);
    FakePortal::Free(calls);
    return members;
  }

  // The session's EIS connection, waited for on the default context as the program's loop does.
  static int Eis(RemoteDesktopSession* session, std::string* error) {
    // The callback writes to these locals, so the session's call limit has to stay well below
    // Pump's 2000 ms. It works whether the answer comes at once or from the loop.
    bool done = false;
    int got = -1;
    session->ConnectToEis([&](int fd, const std::string& why) {
      done = true;
      got = fd;
      *error = why;
    });
    Pump([&] { return done; });
    return got;
  }

  // Looks at the last state only. A test that starts again must clear states_ first, or a Granted
  // left from the earlier session ends the wait at once.
  bool WaitForState(PortalState state) {
    return Pump([&] { return !states_.empty() && states_.back() == state; });
  }

  GTestDBus* bus_ = nullptr;
  std::string folder_;
  std::string tokenPath_;
  std::unique_ptr<FakePortal> portal_;
  std::vector<std::unique_ptr<RemoteDesktopSession>> sessions_;
  std::vector<PortalState> states_;
  std::vector<std::string> whys_;
  std::vector<std::string> notes_;
  std::string error_;
};

TEST_F(PortalSessionTest, AsksForAKeyboardUntilRevokedAfterRegisteringAndKeepsTheGrant) {
  Serve();
  mode_t saved = umask(0);  // the grant stays private whatever the umask
  RemoteDesktopSession* session = Start();
  umask(saved);
  ASSERT_NE(session, nullptr) << error_;
  // Start returns when the portal has taken the Start request, before the user's answer is
  // handled; that answer comes from the loop as a state change.
  EXPECT_EQ(session->State(), PortalState::Starting);
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  EXPECT_EQ(session->State(), PortalState::Granted);
  // Starting is not reported when the grant comes quickly, so Granted is the first state told.
  EXPECT_EQ(states_.size(), 1u);

  std::vector<std::string> members = Members();
  ASSERT_FALSE(members.empty());
  // The order matters: registering names the program to the portal before it makes use of it, and
  // the version is read before CreateSession so that a portal that is too old is left without a
  // session. The indexes 0 and 4 below rely on this list.
  EXPECT_EQ(members, (std::vector<std::string>{"Register", "Get version", "CreateSession",
                                               "SelectDevices", "Start"}));
  std::vector<PortalCall> calls = portal_->Calls();
  const char* appId = nullptr;
  g_variant_get_child(calls[0].parameters, 0, "&s", &appId);
  EXPECT_STREQ(appId, "tolvane");
  const char* parent = nullptr;
  // Argument 1 of Start is the parent window; the program has none to name. The string is borrowed
  // from the call's parameters, so Free comes after the check.
  g_variant_get_child(calls[4].parameters, 1, "&s", &parent);
  EXPECT_STREQ(parent, "");
  FakePortal::Free(calls);

  GVariant* select = OptionsOf("SelectDevices");
  EXPECT_EQ(UintOption(select, "types"), 1u);         // the keyboard only
  EXPECT_EQ(UintOption(select, "persist_mode"), 2u);  // until the user revokes it
  // No grant has been kept yet, so the key must be absent rather than empty.
  EXPECT_EQ(StringOption(select, "restore_token"), "<none>");
  g_variant_unref(select);

  EXPECT_EQ(ReadFile(tokenPath_), "grant-1\n");
  struct stat info {};
  ASSERT_EQ(stat(tokenPath_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((tokenPath_ + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(notes_.empty());
}

// The first session leaves "grant-1" in the file. The second must offer exactly that to the
// portal, then keep the "grant-2" it gets in return.
TEST_F(PortalSessionTest, GivesTheKeptGrantBackAndReplacesItWithTheNewOne) {
  {
    Serve();
    ASSERT_NE(Start(), nullptr) << error_;
    ASSERT_TRUE(WaitForState(PortalState::Granted));
    // Lets go of the grant's lock; otherwise the second Start would be refused as another
    // instance. states_ is cleared so that the next wait does not end on the old Granted.
    sessions_.clear();
    states_.clear();
  }
  struct stat before {};
  ASSERT_EQ(stat(tokenPath_.c_str(), &before), 0);

  PortalScript script;
  script.newToken = "grant-2";
  Serve(script);
  ASSERT_NE(Start(), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  GVariant* select = OptionsOf("SelectDevices");
  EXPECT_EQ(StringOption(select, "restore_token"), "grant-1");
  g_variant_unref(select);

  EXPECT_EQ(ReadFile(tokenPath_), "grant-2\n");
  struct stat after {};
  ASSERT_EQ(stat(tokenPath_.c_str(), &after), 0);
  // A rewrite in place would keep the inode number. A file made while the old one still exists
  // cannot share it.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file, not rewritten in place";
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename());
  }
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"portal-grant", "portal-grant.lock"}));
}

// One answer of the portal to Start and what must follow from it. `name` becomes part of the
// test's name, so it is limited to letters, digits and underscores. The no_keyboard case is the
// subtle one: its response is 0 and it carries a token, but devices is 2, so it counts as refused
// and the token must not be kept.
struct StartCase {
  const char* name;
  StartAnswer answer;
  PortalState state;
  const char* why;
  bool tokenKept;
};

class StartAnswerTest : public PortalSessionTest,
                        public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartAnswerTest, SetsTheStateAndKeepsOnlyAGrantsToken) {
  const StartCase& c = GetParam();
  PortalScript script;
  script.start = c.answer;
  Serve(script);
  ASSERT_NE(Start(), nullptr) << error_;
  ASSERT_TRUE(WaitForState(c.state));
  EXPECT_EQ(states_.size(), 1u);
  EXPECT_EQ(whys_.back(), c.why);
  EXPECT_EQ(std::filesystem::exists(tokenPath_), c.tokenKept);
  std::string error;
  // A granted session would hand out a connection, so only the other cases are tried. Both kinds
  // of refusal give the same sentence here, although whys_ tells them apart.
  if (c.state != PortalState::Granted) {
    EXPECT_EQ(Eis(sessions_.back().get(), &error), -1);
    EXPECT_EQ(error, c.state == PortalState::Refused
                         ? "the desktop did not allow Tolvane to type"
                         : "the desktop's session for Tolvane failed to start");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StartAnswerTest,
    ::testing::Values(StartCase{"grant", StartAnswer::Grant, PortalState::Granted,
                                "the desktop allowed Tolvane to type", true},
                      StartCase{"no_keyboard", StartAnswer::NoKeyboard, PortalState::Refused,
                                "the keyboard was not allowed", false},
                      StartCase{"refuse", StartAnswer::Refuse, PortalState::Refused,
                                "the desktop's request was declined", false},
                      StartCase{"error", StartAnswer::Error, PortalState::Failed,
                                "the desktop's portal ended the request with an error", false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// `script` changes the default script; when it is null no portal is served and the name has no
// owner. `error` needs to be just a part of the message.
struct SetupCase {
  const char* name;
  std::function<void(PortalScript&)> script;
  const char* error;
};

class SetupFailureTest : public PortalSessionTest,
                         public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupFailureTest, GivesNoSessionAndSaysWhy) {
  const SetupCase& c = GetParam();
  if (c.script) {
    PortalScript script;
    c.script(script);
    Serve(script);
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Start(), nullptr);
  // The step that gets no reply is bounded by the 300 ms limit. Falling back on GDBus's default of
  // 25 seconds would show here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3000));
  EXPECT_NE(error_.find(c.error), std::string::npos) << error_;
  // GLib puts "GDBus.Error:" and the error's name in front of a remote error; the user should not
  // see that.
  EXPECT_EQ(error_.find("GDBus.Error"), std::string::npos) << error_;
  // A start that is waited for tells its failure by the null result and error_, not through
  // `changed` as well.
  EXPECT_TRUE(states_.empty());
  {
    // Nothing of the failed attempt holds the grant.
    PortalTokenFile other(tokenPath_);
    std::string reason;
    // `other` lives in this block only, so its lock is released before the attempt below, which
    // needs it.
    EXPECT_EQ(other.TakeLock(&reason), PortalTokenFile::Lock::Taken) << reason;
  }

  // Made in the background (a renewal), the same failure comes later through `changed`: the
  // call itself returns before the first step is even answered.
  std::string error;
  // Meets the same portal with the same script, so the same step fails again, this time from the
  // loop.
  auto session = BeginRemoteDesktopSession(Options(), &error);
  ASSERT_NE(session, nullptr) << error;
  EXPECT_EQ(session->State(), PortalState::Preparing);
  ASSERT_TRUE(WaitForState(PortalState::SetupFailed));
  EXPECT_EQ(states_.size(), 1u);
  EXPECT_NE(whys_.back().find(c.error), std::string::npos) << whys_.back();
}

// Steps fail in two ways: `silent` withholds the method's reply, `unanswered` replies but
// withholds the Response. Both end in the same "did not answer" message. For Start only the
// missing reply is a failure of the set-up; a missing Response means the user has not decided,
// which has no such limit. request_turned_down names CreateSession because that is the first
// request to get response 2.
INSTANTIATE_TEST_SUITE_P(
    Faults, SetupFailureTest,
    ::testing::Values(
        SetupCase{"no_portal", nullptr,
                  "the desktop has no portal on the session bus: The name "
                  "org.freedesktop.portal.Desktop was not provided by any .service files"},
        SetupCase{"no_remote_desktop", [](PortalScript& s) { s.remoteDesktop = false; },
                  "the desktop's portal offers no remote desktop: No such interface"},
        SetupCase{"old_version", [](PortalScript& s) { s.version = 1; },
                  "the desktop's remote desktop portal is version 1, too old to hand out an "
                  "input connection (version 2 needed)"},
        SetupCase{"register_never_replies", [](PortalScript& s) { s.silent = "Register"; },
                  "the desktop's portal did not answer Register within 300 ms"},
        SetupCase{"create_never_replies", [](PortalScript& s) { s.silent = "CreateSession"; },
                  "the desktop's portal did not answer CreateSession within 300 ms"},
        SetupCase{"select_never_answers", [](PortalScript& s) { s.unanswered = "SelectDevices"; },
                  "the desktop's portal did not answer SelectDevices within 300 ms"},
        SetupCase{"create_fails", [](PortalScript& s) { s.failing = "CreateSession"; },
                  "the desktop's portal failed CreateSession: it broke"},
        SetupCase{"request_turned_down", [](PortalScript& s) { s.requestResponse = 2; },
                  "the desktop's portal turned down CreateSession (response 2)"},
        SetupCase{"start_never_replies", [](PortalScript& s) { s.silent = "Start"; },
                  "the desktop's portal did not answer Start within 300 ms"}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return info.param.name; });

TEST_F(PortalSessionTest, FollowsTheRequestPathThePortalNames) {
  PortalScript script;
  // Responses arrive about 100 ms after the reply, on a path under /request/elsewhere/. A client
  // listening just to the path it predicted would miss them and fail at the 300 ms limit.
  script.unpredictableHandles = true;
  Serve(script);
  ASSERT_NE(Start(), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  EXPECT_EQ(ReadFile(tokenPath_), "grant-1\n");
}

// The call limit covers the portal's replies, not the user's thinking. The fake replies to Start
// and leaves the Response to the test.
TEST_F(PortalSessionTest, StartWaitsForTheUserPastTheCallLimit) {
  PortalScript script;
  script.start = StartAnswer::Hold;
  FakePortal& portal = Serve(script);
  RemoteDesktopSession* session = Start();
  ASSERT_NE(session, nullptr) << error_;
  PumpFor(milliseconds(1300));  // over three times the call limit
  EXPECT_EQ(session->State(), PortalState::Starting);
  // Said once, a second after Start: the user is being asked.
  ASSERT_EQ(states_.size(), 1u);
  EXPECT_EQ(states_[0], PortalState::Starting);
  std::string error;
  // Asking early fails with a message of its own rather than waiting for the user.
  EXPECT_EQ(Eis(session, &error), -1);
  EXPECT_EQ(error, "the desktop has not answered yet whether Tolvane may type");

  // Goes out on the request path stored when Start came in, so the client must still be listening
  // there after all this time.
  portal.AnswerStart(0, "late-grant");
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  EXPECT_EQ(ReadFile(tokenPath_), "late-grant\n");
}

TEST_F(PortalSessionTest, HandsOutTheEisConnectionOfTheGrantedSession) {
  FakePortal& portal = Serve();
  RemoteDesktopSession* session = Start();
  ASSERT_NE(session, nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  std::string error;
  int fd = Eis(session, &error);
  ASSERT_GE(fd, 0) << error;
  // Programs started by this one must not inherit the connection.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int peer = portal.TakeEisPeer();
  ASSERT_GE(peer, 0);
  // A byte sent through to the other end proves that the descriptor is the socket the portal
  // handed out, not merely a valid number.
  ASSERT_EQ(write(fd, "k", 1), 1);
  char got = 0;
  EXPECT_EQ(read(peer, &got, 1), 1);
  EXPECT_EQ(got, 'k');
  close(peer);
  close(fd);
  // The portal's refusal of a second connection reaches the caller in its own words.
  EXPECT_EQ(Eis(session, &error), -1);
  EXPECT_EQ(error, "the desktop's portal failed ConnectToEIS: one EIS connection per session");

  GVariant* connect = OptionsOf("ConnectToEIS");
  ASSERT_NE(connect, nullptr);
  g_variant_unref(connect);
  std::vector<PortalCall> calls = portal.Calls();
  // Borrowed from a call's parameters, so it is compared before Free. The refused second call was
  // recorded too, and the loop keeps the path of the later one.
  const char* sessionPath = nullptr;
  for (const PortalCall& call : calls) {
    if (call.member == "ConnectToEIS") g_variant_get_child(call.parameters, 0, "&o", &sessionPath);
  }
  EXPECT_NE(std::string(sessionPath ? sessionPath : "").find("/session/"), std::string::npos);
  FakePortal::Free(calls);
}

TEST_F(PortalSessionTest, AConnectToEisThatNeverRepliesFailsWithinTheLimit) {
  PortalScript script;
  // The grant itself succeeds; only the later call is held, so this checks that the limit also
  // applies after the set-up.
  script.silent = "ConnectToEIS";
  Serve(script);
  RemoteDesktopSession* session = Start();
  ASSERT_NE(session, nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  std::string error;
  EXPECT_EQ(Eis(session, &error), -1);
  EXPECT_EQ(error, "the desktop's portal did not answer ConnectToEIS within 300 ms");
}

TEST_F(PortalSessionTest, EndsWhenTheDesktopClosesTheSessionOrThePortalGoes) {
  for (bool nameLost : {false, true}) {
    SCOPED_TRACE(nameLost ? "portal gone" : "session closed");
    // The count of states below is for one round: Granted, then Ended.
    states_.clear();
    whys_.clear();
    sessions_.clear();
    FakePortal& portal = Serve();
    ASSERT_NE(Start(), nullptr) << error_;
    ASSERT_TRUE(WaitForState(PortalState::Granted));
    if (nameLost) {
      // The portal's connection stays open and no Closed is sent, so the change of the name's
      // owner is the sole sign the client gets.
      portal.ReleaseName();
    } else {
      portal.CloseSession();
    }
    ASSERT_TRUE(WaitForState(PortalState::Ended));
    EXPECT_EQ(whys_.back(), nameLost ? "the desktop's portal went away"
                                     : "the session was ended from the desktop");
    // A second signal changes nothing: the session is over.
    if (!nameLost) portal.CloseSession();
    // Time for a further report to show up, which would make the count below 3.
    PumpFor(milliseconds(100));
    EXPECT_EQ(states_.size(), 2u);
    EXPECT_EQ(sessions_.back()->State(), PortalState::Ended);
    std::string error;
    EXPECT_EQ(Eis(sessions_.back().get(), &error), -1);
    EXPECT_EQ(error, "the desktop's session for Tolvane has ended");
  }
}

TEST_F(PortalSessionTest, EndsWhenTheSessionBusGoes) {
  Serve();
  ASSERT_NE(Start(), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  // Stops the daemon without the wait for GLib's shared connection to be released that
  // g_test_dbus_down adds; the session is still alive here and must notice the loss.
  g_test_dbus_stop(bus_);
  ASSERT_TRUE(WaitForState(PortalState::Ended));
  // The daemon may drop the portal before us: either way, said once.
  EXPECT_TRUE(whys_.back().rfind("the session bus closed", 0) == 0 ||
              whys_.back() == "the desktop's portal went away")
      << whys_.back();
  PumpFor(milliseconds(100));
  EXPECT_EQ(states_.size(), 2u);
}

TEST_F(PortalSessionTest, TheSessionMayBeDestroyedFromItsOwnCallback) {
  PortalScript script;
  script.start = StartAnswer::Refuse;
  Serve(script);
  PortalOptions options = Options();
  std::unique_ptr<RemoteDesktopSession> session;
  bool told = false;
  // Takes the place of the fixture's recorder. The callback destroys the session that is calling
  // it, so the session must not touch its own members after the call returns. It comes from the
  // loop, after `session` has been assigned.
  options.changed = [&](PortalState, const std::string&) {
    told = true;
    session.reset();
  };
  session = StartRemoteDesktopSession(std::move(options), &error_);
  ASSERT_NE(session, nullptr) << error_;
  ASSERT_TRUE(Pump([&] { return told; }));
  EXPECT_EQ(session, nullptr);
  // Close is recorded on the portal's thread, so it is waited for. It is sent although the request
  // was refused, because the portal session had been created.
  EXPECT_EQ(portal_->WaitForCall("Close"), 1u);
}

TEST_F(PortalSessionTest, ClosesThePortalSessionAndReleasesTheLockWhenDestroyed) {
  FakePortal& portal = Serve();
  ASSERT_NE(Start(), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));

  // A second instance finds the grant in use and makes no session at all.
  EXPECT_EQ(Start(), nullptr);
  // The first session is still in sessions_ and holds the lock. The counts below stay at 1 because
  // the second start is refused before it says anything to the portal.
  EXPECT_EQ(error_, "another Tolvane is using the desktop's grant kept in " + folder_ +
                        ", so no portal session was made");
  std::vector<std::string> members = Members();
  EXPECT_EQ(std::count(members.begin(), members.end(), "CreateSession"), 1);
  EXPECT_EQ(std::count(members.begin(), members.end(), "Register"), 1);

  sessions_.clear();
  EXPECT_EQ(portal.WaitForCall("Close"), 1u);
  // Close is the last thing the portal heard, so it is at the back. It must go to the session's
  // own object, not to the portal's main path.
  std::vector<PortalCall> calls = portal.Calls();
  EXPECT_NE(calls.back().path.find("/session/"), std::string::npos);
  EXPECT_EQ(calls.back().interface, "org.freedesktop.portal.Session");
  FakePortal::Free(calls);

  // Works only if destroying the session gave up the lock.
  EXPECT_NE(Start(), nullptr) << error_;
}

// Registering is a courtesy: with no registry, or with an error from it, the session goes on to
// Granted, and the user gets one note.
TEST_F(PortalSessionTest, WorksUnregisteredWhenThePortalHasNoRegistryAndSaysSoOnce) {
  // `note` is the beginning of the text. The first case stops inside the parenthesis, since the
  // rest is GDBus's own wording.
  struct Case {
    const char* name;
    bool registry;
    const char* registerError;
    const char* note;
  };
  for (const Case& c :
       {Case{"no registry", false, "",
             "the desktop's portal has no host registry (No such interface "},
        Case{"app unknown", true, "App info not found for 'tolvane'",
             "the desktop's portal did not register Tolvane as tolvane (App info not found for "
             "'tolvane'): its dialog may not name Tolvane"}}) {
    SCOPED_TRACE(c.name);
    sessions_.clear();
    states_.clear();
    notes_.clear();
    PortalScript script;
    script.registry = c.registry;
    script.registerError = c.registerError;
    Serve(script);
    ASSERT_NE(Start(), nullptr) << error_;
    ASSERT_TRUE(WaitForState(PortalState::Granted));
    ASSERT_EQ(notes_.size(), 1u);
    // rfind with position 0 can match at the start only, so this is a check for a prefix.
    EXPECT_EQ(notes_[0].rfind(c.note, 0), 0u) << notes_[0];
  }
}

// The file is damaged in several ways before the start. The session must ask as if there were no
// grant and, where it can, replace the bad file with the new one.
TEST_F(PortalSessionTest, AKeptGrantThatCannotBeUsedCountsAsNoneAndIsSaidOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* note;
  };
  for (const Case& c : {
           Case{"junk", [](const std::string& p) { std::ofstream(p) << "a b\x01\n"; },
                "holds no usable grant of the desktop"},
           Case{"empty", [](const std::string& p) { std::ofstream(p) << ""; },
                "holds no usable grant of the desktop"},
           Case{"too long",
                [](const std::string& p) { std::ofstream(p) << std::string(5000, 'a'); },
                "holds no usable grant of the desktop"},
           Case{"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); },
                "cannot be read (Is a directory)"},
       }) {
    SCOPED_TRACE(c.name);
    // Gives up the lock on the grant, which the next Start in this loop has to take.
    sessions_.clear();
    notes_.clear();
    states_.clear();
    // The round before left a good grant here; remove_all also copes with a folder at this path.
    std::filesystem::remove_all(tokenPath_);
    c.make(tokenPath_);
    Serve();
    ASSERT_NE(Start(), nullptr) << error_;
    ASSERT_TRUE(WaitForState(PortalState::Granted));
    GVariant* select = OptionsOf("SelectDevices");
    EXPECT_EQ(StringOption(select, "restore_token"), "<none>");
    g_variant_unref(select);
    ASSERT_FALSE(notes_.empty());
    EXPECT_NE(notes_[0].find(c.note), std::string::npos) << notes_[0];
    // The note may name the file but must not repeat its bytes: a control character would end up
    // in the user's log.
    EXPECT_EQ(notes_[0].find("\x01"), std::string::npos);
    if (std::string(c.name) == "a folder") {
      // Nor can the new grant replace a folder: said once, and typing goes on.
      ASSERT_EQ(notes_.size(), 2u);
      EXPECT_NE(notes_[1].find("the desktop's grant cannot be kept, so it will ask again at the "
                               "next start: the file could not be put in place in " +
                               folder_ + " (Is a directory)"),
                std::string::npos)
          << notes_[1];
    } else {
      EXPECT_EQ(notes_.size(), 1u);
      EXPECT_EQ(ReadFile(tokenPath_), "grant-1\n");
    }
  }
}

TEST_F(PortalSessionTest, AFolderThatCannotBeWrittenKeepsNoGrantButTheSessionWorks) {
  Serve();
  PortalOptions options = Options();
  // The parent folder does not exist, so already the lock file cannot be made.
  options.tokenPath = folder_ + "/missing/portal-grant";
  ASSERT_NE(Start(options), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  // The one note comes from the failed lock. When the grant's token arrives later it is dropped
  // without a second note.
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_NE(
      notes_[0].find(
          "the desktop's grant cannot be kept, so it will ask at every start: the lock file " +
          options.tokenPath + ".lock cannot be made (No such file or directory)"),
      std::string::npos)
      << notes_[0];
  EXPECT_FALSE(std::filesystem::exists(options.tokenPath));
}

TEST_F(PortalSessionTest, NoTokenPathKeepsNothing) {
  Serve();
  PortalOptions options = Options();
  options.tokenPath.clear();
  ASSERT_NE(Start(options), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  EXPECT_TRUE(notes_.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  // The first session is still alive in sessions_, so this second one would be refused if a lock
  // were involved.
  EXPECT_NE(Start(options), nullptr) << "without a kept grant there is nothing to lock";
}

TEST_F(PortalSessionTest, TheSetUpRunsFromTheLoopInTheSameOrder) {
  FakePortal& portal = Serve();
  auto session = BeginRemoteDesktopSession(Options(), &error_);
  ASSERT_NE(session, nullptr) << error_;
  // Nothing was waited for: not even the bus connection is open yet.
  EXPECT_EQ(session->State(), PortalState::Preparing);
  // The default context has not been served since the call, so no step of the set-up has run yet.
  EXPECT_TRUE(portal.Calls().empty());
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  // The same list as for a start that is waited for: the two ways of starting must not differ in
  // what the portal sees.
  EXPECT_EQ(Members(), (std::vector<std::string>{"Register", "Get version", "CreateSession",
                                                 "SelectDevices", "Start"}));
  EXPECT_EQ(states_.size(), 1u);
  std::string error;
  EXPECT_GE(Eis(session.get(), &error), 0) << error;
}

// A renewal of the same process takes the grant it already holds; another program (another
// process) is still refused while this one runs.
TEST_F(PortalSessionTest, TheGrantsLockIsHeldAcrossRenewalsAndRefusedToOthers) {
  Serve();
  PortalOptions options = Options();
  // Copies of the options share this one object, and the lock belongs to it. That is what lets a
  // second session start while the first still exists.
  options.tokens = std::make_shared<PortalTokenFile>(tokenPath_);
  ASSERT_NE(Start(options), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));

  auto otherProcessRefused = [this] {
    // A child process stands in for another program, with a token file object of its own on the
    // same path.
    const pid_t child = fork();
    if (child == 0) {
      PortalTokenFile other(tokenPath_);
      std::string reason;
      // _exit leaves out the exit handlers and buffered output copied from the test program. Exit
      // code 0 stands for "refused", so a child that crashes does not count as refused.
      _exit(other.TakeLock(&reason) == PortalTokenFile::Lock::HeldElsewhere ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  // Renewed while the ended session is still there, then with it gone.
  states_.clear();
  std::string error;
  // The old session is still in sessions_; it goes two lines on, and its end must not release the
  // lock under the renewal.
  auto renewal = BeginRemoteDesktopSession(options, &error);
  ASSERT_NE(renewal, nullptr) << error;
  sessions_.clear();
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  // Index 1 is the second SelectDevices, the renewal's. It offers the token the first session
  // stored.
  GVariant* select = OptionsOf("SelectDevices", 1);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(StringOption(select, "restore_token"), "grant-1");
  g_variant_unref(select);
  EXPECT_TRUE(otherProcessRefused());
  // A second instance with a file of its own is refused as before.
  EXPECT_EQ(Start(), nullptr);
  // Options made afresh carry no shared token file, so the refusal holds within one process as
  // well: it goes by the object, not by the process.
  EXPECT_EQ(error_, "another Tolvane is using the desktop's grant kept in " + folder_ +
                        ", so no portal session was made");

  // Held while the process keeps the file, sessions or not.
  renewal.reset();
  EXPECT_TRUE(otherProcessRefused());
  // The last reference: sessions_ is empty and the renewal is gone. The lock is released with the
  // object.
  options.tokens.reset();
  EXPECT_FALSE(otherProcessRefused());
}

TEST_F(PortalSessionTest, SaysWhenThePortalsNameComesBack) {
  FakePortal& first = Serve();
  PortalOptions options = Options();
  int back = 0;
  options.portalBack = [&back] { ++back; };
  ASSERT_NE(Start(options), nullptr) << error_;
  ASSERT_TRUE(WaitForState(PortalState::Granted));
  first.ReleaseName();
  ASSERT_TRUE(WaitForState(PortalState::Ended));
  // Losing the name is not reported as its return, and neither was its presence at the start.
  EXPECT_EQ(back, 0);
  // Destroys the portal `first` refers to, so that reference must not be used after this.
  Serve();  // a portal restarted
  ASSERT_TRUE(Pump([&back] { return back > 0; }));
  EXPECT_EQ(back, 1);
}

// A keyboard that does nothing: what is typed is not the question here.
class StubKeyboard : public KeyboardApi {
 public:
  Hkl GetKeyboardLayout() override { return 0; }
  std::uint16_t VkKeyScanEx(unsigned char, Hkl) override { return VKS_NO_KEY; }
  void KeyEvent(std::uint8_t, bool) override {}
  bool TypeCharByOtherMeans(unsigned char) override { return false; }
};

// Drops the listener, so setting `now` tells nobody. A test that changes it must also call
// OnSessionChanged on the keyboard.
class StubSessionState : public SessionStateApi {
 public:
  SessionBlock Current() const override { return now; }
  void SetListener(std::function<void(SessionBlock)>) override {}
  SessionBlock now = SessionBlock::None;
};

// The portal keyboard over the real client, wired as the program wires it.
class PortalKeyboardTest : public PortalSessionTest {
 protected:
  std::unique_ptr<KeyboardApi> MakeKeyboard(std::string* error) {
    PortalKeyboardParts parts;
    // Stands in for opening the real keyboard. It does fetch a connection, so ConnectToEIS shows
    // up among the portal's calls, then closes it and reports ready at once, the empty text
    // meaning no failure.
    parts.openGranted = [this](EisConnect connect, std::function<void(const std::string&)>,
                               std::function<void(const std::string&)> ready, std::string* why) {
      const int fd = connect(why);
      if (fd < 0) return std::unique_ptr<KeyboardApi>();
      close(fd);
      ++opened_;
      ready("");
      return std::unique_ptr<KeyboardApi>(std::make_unique<StubKeyboard>());
    };
    parts.say = [this](const std::string& l) { notes_.push_back(l); };
    parts.makeTimers = [](TimerSink& sink) { return std::make_unique<GlibTimers>(sink); };
    PortalOptions portal = Options();
    portal.changed = nullptr;
    // Captured with the options and shared by their copies, so the sessions made for one keyboard
    // use the same lock and a renewal is not refused by its predecessor.
    portal.tokens = std::make_shared<PortalTokenFile>(tokenPath_);
    auto keyboard = MakePortalKeyboard(
        [portal](PortalSessionEvents events, bool wait, std::string* e, bool* turnedDown) mutable {
          // Refilled on each call, since the events belong to the session about to be made; hence
          // the mutable lambda.
          portal.changed = std::move(events.changed);
          portal.portalBack = std::move(events.portalBack);
          // Waiting gives the result and `turnedDown` at once. Without it the set-up runs from the
          // loop and a failure comes through `changed`.
          return wait ? StartRemoteDesktopSession(portal, e, turnedDown)
                      : BeginRemoteDesktopSession(portal, e);
        },
        std::move(parts), &state_, error);
    if (keyboard) keyboard->SetGateListener([this] { ++gateChanges_; });
    return keyboard;
  }

  bool Noted(const std::string& part) const {
    for (const auto& n : notes_)
      if (n.find(part) != std::string::npos) return true;
    return false;
  }

  StubSessionState state_;
  // Counts the connections actually obtained, one per granted session.
  int opened_ = 0;
  int gateChanges_ = 0;
};

// A restarted portal: the session ends with it, and is made again with the kept grant once
// the name is back, with no start of the program and no dialog.
TEST_F(PortalKeyboardTest, ThePortalComingBackRenewsTheSessionWithTheKeptGrant) {
  FakePortal& first = Serve();
  std::string error;
  auto keyboard = MakeKeyboard(&error);
  ASSERT_NE(keyboard, nullptr) << error;
  ASSERT_TRUE(Pump([&] { return keyboard->TypingAllowed().open; }));
  first.ReleaseName();
  ASSERT_TRUE(Pump([&] { return !keyboard->TypingAllowed().open; }));
  EXPECT_EQ(keyboard->TypingAllowed().reason, "the desktop ended typing");
  EXPECT_TRUE(Noted("the desktop ended Tolvane's typing (the desktop's portal went away)"));
  // Remembered so that the reopening is seen to be announced to the gate listener, not just
  // visible when asked.
  const int changes = gateChanges_;

  FakePortal& second = Serve();
  // Sooner than the retry timer's first turn: the name's return brings the attempt.
  ASSERT_TRUE(Pump([&] { return keyboard->TypingAllowed().open; }, milliseconds(1500)));
  EXPECT_GT(gateChanges_, changes);
  // One connection from each portal.
  EXPECT_EQ(opened_, 2);
  std::vector<PortalCall> calls = second.Calls();
  ASSERT_FALSE(calls.empty());
  // The new portal knows nothing of the earlier registration, so the renewal starts from the first
  // step instead of going straight to CreateSession.
  EXPECT_EQ(calls[0].member, "Register");
  FakePortal::Free(calls);
  GVariant* select = OptionsOf("SelectDevices");
  ASSERT_NE(select, nullptr);
  // The token the first portal gave out, read back from the file.
  EXPECT_EQ(StringOption(select, "restore_token"), "grant-1");
  g_variant_unref(select);
}

// GNOME refuses CreateSession while the screen is locked: the program waits for the unlock
// rather than giving up, and the unlock makes the session.
TEST_F(PortalKeyboardTest, ARefusalWhileLockedWaitsForTheUnlock) {
  PortalScript script;
  script.requestResponse = 2;
  FakePortal& portal = Serve(script);
  std::string error;
  // Set before the keyboard is made, because the same refusal is treated differently depending on
  // this state.
  state_.now = SessionBlock::Locked;
  auto keyboard = MakeKeyboard(&error);
  // A keyboard is returned although its session failed: it exists with its gate closed, waiting
  // for the unlock.
  ASSERT_NE(keyboard, nullptr) << error;
  EXPECT_TRUE(
      Noted("the desktop lets Tolvane type only once the session is unlocked (the "
            "desktop's portal turned down CreateSession (response 2))"));
  EXPECT_FALSE(keyboard->TypingAllowed().open);
  PumpFor(milliseconds(100));
  // One call has been seen already, so this returns at once; a second attempt during the 100 ms
  // would make it 2.
  EXPECT_EQ(portal.WaitForCall("CreateSession"), 1u) << "nothing tried while locked";

  // The portal must accept before the keyboard hears of the unlock, since the new attempt starts
  // from that call.
  portal.SetRequestResponse(0);
  state_.now = SessionBlock::None;
  keyboard->OnSessionChanged(SessionBlock::None);
  ASSERT_TRUE(Pump([&] { return keyboard->TypingAllowed().open; }));
  // The first attempt stops at the refused CreateSession after three calls; the second goes
  // through the whole set-up again and on to the connection.
  EXPECT_EQ(Members(), (std::vector<std::string>{"Register", "Get version", "CreateSession",
                                                 "Register", "Get version", "CreateSession",
                                                 "SelectDevices", "Start", "ConnectToEIS"}));

  // The same refusal while unlocked is a failure, as ever.
  keyboard.reset();
  // The old keyboard is gone by now and with it the lock, which the new one's own token file has
  // to take. state_ still says unlocked, so the refusal is final.
  portal.SetRequestResponse(2);
  EXPECT_EQ(MakeKeyboard(&error), nullptr);
  EXPECT_EQ(error, "the desktop's portal turned down CreateSession (response 2)");
}

}  // namespace
}  // namespace tolvane::testing
