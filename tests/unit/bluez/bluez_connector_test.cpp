// The connector on fake BlueZ calls in virtual time: one attempt at a time, the spacing of
// failed ones, the sockets handed over, callers refused, and the profile held elsewhere.
#include "platform/bluez/bluez_connector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bluez_test_objects.h"

namespace tolvane {
namespace {

using namespace tolvane::testing;

// Drives BluezConnector by hand, with the test playing BlueZ, the clock and the caller that opens
// the port. A FakeCalls log shows what the connector asked for, and the test answers through the
// On... methods whenever it chooses, or not at all. The usual order is Choose,
// OnProfileRegistered, a TakeLink that starts an attempt, a socket handed in, a second TakeLink
// that gives it out, then LinkClosed. Time moves only when a test changes nowMs, so the expected
// start times are exact.
constexpr char kGun[] = "00:AA:BB:CC:DD:EE";
constexpr char kGunPath[] = "/org/bluez/hci0/dev_00_AA_BB_CC_DD_EE";
constexpr char kPhone[] = "00:11:22:33:44:55";
constexpr char kPhonePath[] = "/org/bluez/hci0/dev_00_11_22_33_44_55";

// Writes each request down as one line of text and answers none, so an attempt stays outstanding
// until the test calls the matching On... method.
class FakeCalls : public BluezCalls {
 public:
  void RegisterProfile() override { log.push_back("register"); }
  void UnregisterProfile() override { log.push_back("unregister"); }
  void ConnectProfile(const std::string& path) override { log.push_back("connect " + path); }
  void DisconnectProfile(const std::string& path) override { log.push_back("disconnect " + path); }
  void ConnectOwnSocket(const std::string& local, const std::string& remote) override {
    log.push_back("socket " + local + ">" + remote);
  }
  std::vector<std::string> log;
};

// One end of a socket pair stands for the RFCOMM socket; the test keeps the other.
struct Pair {
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
  // Closes only the test's end. fds[0] passes to the connector or to whoever takes the link, and
  // closing that number here as well could hit a descriptor opened since.
  ~Pair() {
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Whether our end was shut down: the peer reads end of stream.
  bool PeerSeesHangUp() const {
    char c;
    // recv gives 0 only at end of stream. On a link that is open but silent, MSG_DONTWAIT makes it
    // return -1 at once, so the answer is false and the test doesn't block.
    return ::recv(fds[1], &c, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2] = {-1, -1};
};

struct Rig {
  // more: further objects, or the scanner's properties beyond the usual ones.
  explicit Rig(const std::string& moreObjects = "", const std::string& gunProperties = "") {
    // moreObjects is appended straight after the phone's entry, so a text that isn't empty must
    // begin with its own comma. The objects are loaded before OnBluezAppeared, so the connector
    // finds the devices there when it is told.
    GVariant* v = Objects(Adapter("hci0", "00:AA:01:00:00:00", true) + "," +
                          Device("hci0", kGun, true, kSpp, "Scan Gun 7", false, gunProperties) +
                          "," + Device("hci0", kPhone, true, kSpp, "Phone") + moreObjects);
    objects.Load(v);
    g_variant_unref(v);
    connector.OnBluezAppeared();
  }
  // Opens the port as each port-watch tick does, once a second, until `untilMs`.
  std::vector<std::int64_t> TicksUntil(std::int64_t untilMs, std::function<void()> each = {}) {
    // Returns the times at which a tick raised Attempts(). The tick at untilMs is included and
    // nowMs ends one step beyond it: from 0, TicksUntil(2000) ticks at 0, 1000 and 2000 and leaves
    // 3000. Every tick must come back without a socket and Pending, so it only suits stretches
    // where no link is ready.
    std::vector<std::int64_t> starts;
    for (; nowMs <= untilMs; nowMs += 1000) {
      const int before = connector.Attempts();
      const LinkAnswer a = connector.TakeLink(kGun);
      EXPECT_EQ(a.fd, -1);
      EXPECT_EQ(a.why.kind, OsErrorKind::Pending);
      if (connector.Attempts() != before) starts.push_back(nowMs);
      if (each) each();
    }
    return starts;
  }

  BluezObjects objects;
  FakeCalls calls;
  std::int64_t nowMs = 0;
  std::vector<std::string> notices;
  // Declared last because it uses the members above: they are built before it and destroyed after
  // it. Its two callbacks capture this, so a Rig must stay where it was built.
  BluezConnector connector{objects, calls, [this] { return nowMs; },
                           [this](const std::string& l) { notices.push_back(l); }};
};

TEST(BluezConnector, OneAttemptAtATimeAndFailuresSpacedOut) {
  Rig r;
  r.connector.Choose(kGun);
  EXPECT_EQ(r.calls.log, std::vector<std::string>{"register"});
  // Nothing is called before the registration is answered.
  r.TicksUntil(2000);
  EXPECT_EQ(r.connector.Attempts(), 0);
  r.connector.OnProfileRegistered("", "");
  // Each attempt fails as a sleeping scanner does: page time-out.
  const auto starts = r.TicksUntil(120000, [&r] {
    // Runs after each tick, at the same virtual time, so an attempt fails in the second it
    // started. The "answered" entry keeps the log from ending in "connect ", so one call isn't
    // answered again on the next tick.
    if (!r.calls.log.empty() && r.calls.log.back().rfind("connect ", 0) == 0) {
      r.calls.log.push_back("answered");
      r.connector.OnConnectProfileDone(kGunPath, "org.bluez.Error.Failed",
                                       "br-connection-page-timeout");
    }
  });
  // 5 s, then 10, 20 and 30 s apart, and 30 s from then on.
  const std::vector<std::int64_t> expected = {3000, 8000, 18000, 38000, 68000, 98000};
  EXPECT_EQ(starts, expected);
  // The clock is at 121000, between attempts, so this call starts nothing and still gives the
  // reason of the last failure, with BlueZ's own word in parentheses.
  const OsError why = r.connector.TakeLink(kGun).why;
  EXPECT_EQ(why.text, "the scanner is off, asleep or out of range (br-connection-page-timeout)");
}

// ConnectProfile is never answered here. Of the 61 ticks from 0 to 60000 only the first may call;
// the others must wait, as the spacing counts from a failure and there has been none.
TEST(BluezConnector, NoSecondAttemptWhileOneIsOutstanding) {
  Rig r;
  r.connector.Choose(kGun);
  r.connector.OnProfileRegistered("", "");
  r.TicksUntil(60000);
  EXPECT_EQ(r.connector.Attempts(), 1);
  EXPECT_EQ(r.calls.log,
            (std::vector<std::string>{"register", std::string("connect ") + kGunPath}));
}

TEST(BluezConnector, TheHandedOverSocketOpensTheNextTickAndClosingDisconnects) {
  Rig r;
  r.connector.Choose(kGun);
  r.connector.OnProfileRegistered("", "");
  r.TicksUntil(0);
  Pair pair;
  // bluetoothd hands the socket over before ConnectProfile answers.
  EXPECT_TRUE(r.connector.OnNewConnection(kGunPath, pair.fds[0]));
  r.connector.OnConnectProfileDone(kGunPath, "", "");
  const LinkAnswer a = r.connector.TakeLink(kGun);
  EXPECT_EQ(a.fd, pair.fds[0]);
  EXPECT_EQ(a.why.kind, OsErrorKind::None);
  ::close(a.fd);
  // A link that lasted is no failure: after it is lost the next call goes out at once.
  r.nowMs += BluezConnector::kSteadyLinkMs;
  // false says the link brought no data, so only its length, kSteadyLinkMs, keeps it from counting
  // as a failure. The next attempt is then expected 1 s later, well inside the 5 s that follow a
  // failed one.
  r.connector.LinkClosed(kGun, false);
  EXPECT_EQ(r.calls.log.back(), std::string("disconnect ") + kGunPath);
  r.nowMs += 1000;
  r.connector.TakeLink(kGun);
  EXPECT_EQ(r.connector.Attempts(), 2);
}

TEST(BluezConnector, ALinkThatHangsUpAtOnceIsAFailedAttempt) {
  // A scanner busy with another computer answers each call and hangs up a second later.
  Rig r;
  r.connector.Choose(kGun);
  r.connector.OnProfileRegistered("", "");
  // Kept until the test ends so that the far ends stay open; the connector learns of each hang-up
  // only through LinkClosed.
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::int64_t> starts;
  OsError why;
  for (; r.nowMs <= 120000; r.nowMs += 1000) {
    const int before = r.connector.Attempts();
    const LinkAnswer a = r.connector.TakeLink(kGun);
    if (a.fd >= 0) {
      ::close(a.fd);
      // The body moves the clock too. The attempt at 0 is taken at 1000 and closed at 2000, and 5
      // s after that gives the 7000 expected below. That one is closed at 9000, and 10 s more
      // gives 19000.
      r.nowMs += 1000;
      r.connector.LinkClosed(kGun, false);
      continue;
    }
    why = a.why;
    if (r.connector.Attempts() == before) continue;
    starts.push_back(r.nowMs);
    pairs.push_back(std::make_unique<Pair>());
    EXPECT_TRUE(r.connector.OnNewConnection(kGunPath, pairs.back()->fds[0]));
    r.connector.OnConnectProfileDone(kGunPath, "", "");
  }
  // Paced as failed calls are (5 s, then 10, 20 and 30 s), counted from each hang-up.
  const std::vector<std::int64_t> expected = {0, 7000, 19000, 41000, 73000, 105000};
  EXPECT_EQ(starts, expected);
  EXPECT_EQ(why.kind, OsErrorKind::Pending);
  EXPECT_EQ(why.text, "the scanner hung up as soon as it was connected");

  // A link that brought a barcode before it was lost is no failure, however short.
  r.nowMs = 200000;
  // The last hang-up was at 107000, so its 30 s wait is long over and this call starts a new
  // attempt.
  r.connector.TakeLink(kGun);
  Pair pair;
  EXPECT_TRUE(r.connector.OnNewConnection(kGunPath, pair.fds[0]));
  r.connector.OnConnectProfileDone(kGunPath, "", "");
  r.nowMs += 1000;
  const LinkAnswer a = r.connector.TakeLink(kGun);
  ASSERT_GE(a.fd, 0);
  ::close(a.fd);
  r.nowMs += 1000;
  // This link lasts 1 s, as those in the loop did; only the true, for data received, differs. It
  // must clear both the wait and the old reason, so the TakeLink 1 s later starts an attempt and
  // has no text.
  r.connector.LinkClosed(kGun, true);
  const int before = r.connector.Attempts();
  r.nowMs += 1000;
  EXPECT_EQ(r.connector.TakeLink(kGun).why.text, "");
  EXPECT_EQ(r.connector.Attempts(), before + 1);
}

TEST(BluezConnector, CallersOtherThanTheChosenScannerAreRefused) {
  // A second adapter that sees the chosen scanner but never paired with it, and a device
  // whose name tries to clear the screen.
  const std::string more =
      "," + Adapter("hci1", "00:AA:02:00:00:00", true) + "," +
      Device("hci1", kGun, false, kSpp, "Scan Gun 7") + "," +
      Device("hci0", "00:66:66:66:66:66", true, kSpp, "Evil\\u001b[2J\\u001b]0;x\\u0007");
  struct Case {
    const char* what;
    std::string path;
    bool taken;
    std::string notice;
  };
  const Case cases[] = {
      {"the chosen scanner dials in", kGunPath, true, ""},
      {"another paired device", kPhonePath, false,
       "refused a Bluetooth connection from Phone (00:11:22:33:44:55): only the chosen port's "
       "scanner may type"},
      {"a device path BlueZ never listed", "/org/bluez/hci0/dev_00_99_99_99_99_99", false,
       "refused a Bluetooth connection from /org/bluez/hci0/dev_00_99_99_99_99_99: only the "
       "chosen port's scanner may type"},
      {"the chosen scanner's address, not paired through this adapter",
       "/org/bluez/hci1/dev_00_AA_BB_CC_DD_EE", false,
       "refused a Bluetooth connection from Scan Gun 7 (00:AA:BB:CC:DD:EE): it is not paired "
       "with this computer"},
      {"a name with escape sequences is said in visible form",
       "/org/bluez/hci0/dev_00_66_66_66_66_66", false,
       "refused a Bluetooth connection from Evil\\x1b[2J\\x1b]0;x\\x07 (00:66:66:66:66:66): "
       "only the chosen port's scanner may type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(more);
    r.connector.Choose(kGun);
    r.connector.OnProfileRegistered("", "");
    Pair pair;
    // No TakeLink comes before this, so the connector has no attempt of its own under way: the
    // call is one the device made.
    EXPECT_EQ(r.connector.OnNewConnection(c.path, pair.fds[0]), c.taken);
    if (c.taken) {
      EXPECT_EQ(r.connector.TakeLink(kGun).fd, pair.fds[0]);
      ::close(pair.fds[0]);
      EXPECT_TRUE(r.notices.empty());
    } else {
      // A refused socket must be hung up by the time OnNewConnection returns, as the caller gets
      // only false and nothing to close.
      EXPECT_TRUE(pair.PeerSeesHangUp());
      EXPECT_EQ(r.notices, std::vector<std::string>{c.notice});
      // Said once, however often it calls.
      Pair again;
      // A fresh socket is needed because the first was already given away. The call is refused
      // again, but the number of notices stays at one.
      r.connector.OnNewConnection(c.path, again.fds[0]);
      EXPECT_EQ(r.notices.size(), 1u);
    }
  }
}

TEST(BluezConnector, ALegacyPinPairingOfTheChosenScannerIsSaidOnce) {
  const std::string said =
      "Scan Gun 7 (00:AA:BB:CC:DD:EE) was paired with a PIN (legacy pairing), which someone "
      "nearby can guess or overhear. Pair it again with Secure Simple Pairing: set the scanner "
      "to it with the setup barcode from its manual, remove the device from this computer's "
      "Bluetooth settings and pair it anew";
  struct Case {
    const char* what;
    std::string gunProperties;
    // Handed to Rig as its moreObjects, so it begins with a comma when it isn't empty.
    std::string phoneLegacy;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"legacy PIN", "'LegacyPairing': <true>", "", {said}},
      {"Secure Simple Pairing", "'LegacyPairing': <false>", "", {}},
      {"BlueZ says nothing of it", "", "", {}},
      {"only a device that is not chosen",
       "",
       "," +
           Device("hci0", "00:77:77:77:77:77", true, kSpp, "Old", false, "'LegacyPairing': <true>"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(c.phoneLegacy, c.gunProperties);
    r.connector.Choose(kGun);
    r.connector.OnProfileRegistered("", "");
    r.TicksUntil(20000);
    // Again after bluetoothd restarts and the port is chosen anew: once per device and run.
    r.connector.OnBluezVanished();
    r.connector.OnBluezAppeared();
    r.connector.Choose({});
    r.connector.Choose(kGun);
    r.TicksUntil(25000);
    // Compares all notices of the whole run, so one repeated after the restart or the second
    // Choose would show up as an extra entry.
    EXPECT_EQ(r.notices, c.notices);
  }
}

TEST(BluezConnector, ProfileHeldElsewhereConnectsThroughItsOwnSocket) {
  Rig r;
  r.connector.Choose(kGun);
  // A refused registration doesn't stop the connector: it gives one notice and from then on asks
  // for ConnectOwnSocket in place of ConnectProfile.
  r.connector.OnProfileRegistered("org.bluez.Error.NotPermitted", "UUID already registered");
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0],
            "another program holds the Bluetooth Serial Port profile, so a scanner that calls "
            "this computer cannot be accepted. Close the other program or the other user's "
            "Tolvane; until then Tolvane calls the scanner itself.");
  r.TicksUntil(0);
  // The local address is that of hci0, the adapter the scanner is paired through, and the remote
  // one is the scanner's.
  EXPECT_EQ(r.calls.log.back(), std::string("socket 00:AA:01:00:00:00>") + kGun);
  for (const auto& call : r.calls.log) EXPECT_EQ(call.rfind("connect ", 0), std::string::npos);
  // An own socket reports either -1 with an errno or a descriptor with 0. TicksUntil(0) left the
  // clock at 1000, so this failure allows the next attempt at 6000: the call at 5000 must not
  // start one, and the call at 6000 must.
  r.connector.OnOwnSocketDone(kGun, -1, EHOSTDOWN);
  EXPECT_EQ(r.connector.TakeLink(kGun).why.text, "the scanner is off, asleep or out of range");
  r.nowMs += 4000;
  r.connector.TakeLink(kGun);
  EXPECT_EQ(r.connector.Attempts(), 1);  // 5 s after the failure, not before
  r.nowMs += 1000;
  r.connector.TakeLink(kGun);
  EXPECT_EQ(r.connector.Attempts(), 2);
  Pair pair;
  r.connector.OnOwnSocketDone(kGun, pair.fds[0], 0);
  EXPECT_EQ(r.connector.TakeLink(kGun).fd, pair.fds[0]);
  ::close(pair.fds[0]);
  r.connector.LinkClosed(kGun, false);
  // The log still ends with the request for the second socket, which shows that LinkClosed asked
  // BlueZ for nothing.
  EXPECT_EQ(r.calls.log.back(), std::string("socket 00:AA:01:00:00:00>") + kGun);  // no disconnect
}

TEST(BluezConnector, ChoosingAnotherPortUnregistersAndBluezRestartsRegisterAgain) {
  Rig r;
  r.connector.Choose(kGun);
  r.connector.OnProfileRegistered("", "");
  r.connector.Choose("");
  EXPECT_EQ(r.calls.log.back(), "unregister");
  r.connector.Choose(kGun);
  r.connector.OnProfileRegistered("", "");
  r.connector.OnBluezVanished();
  EXPECT_EQ(r.connector.WhyAbsent(kGun).text, "the Bluetooth service (bluetoothd) is not running");
  // Nobody calls Choose again: the connector keeps the choice over the restart and registers for
  // it by itself.
  r.connector.OnBluezAppeared();
  EXPECT_EQ(r.calls.log.back(), "register");
  EXPECT_EQ(r.connector.WhyAbsent(kGun).kind, OsErrorKind::None);
}

TEST(BluezConnector, BeforeBluezFirstAnswersNothingIsClaimed) {
  // Built without Rig, whose constructor already reports BlueZ as present. Until the first report
  // the connector gives no reason for absence and only lets the caller wait; after OnBluezVanished
  // it names the stopped service.
  BluezObjects objects;
  FakeCalls calls;
  BluezConnector connector{objects, calls, [] { return std::int64_t{0}; }, {}};
  connector.Choose(kGun);
  EXPECT_EQ(connector.WhyAbsent(kGun).kind, OsErrorKind::None);
  EXPECT_EQ(connector.TakeLink(kGun).why.kind, OsErrorKind::Pending);
  EXPECT_TRUE(calls.log.empty());  // neither registered nor called before BlueZ is there
  connector.OnBluezVanished();
  EXPECT_EQ(connector.WhyAbsent(kGun).text, "the Bluetooth service (bluetoothd) is not running");
}

TEST(BluezConnector, RequestDisconnectionHangsTheOpenChannelUp) {
  Rig r;
  std::vector<std::string> hungUp;
  // Once TakeLink has given the socket out, the connector reaches the open channel through this
  // callback. BlueZ names the device by object path, and the callback must get its address.
  r.connector.SetHangUp([&hungUp](const std::string& a) { hungUp.push_back(a); });
  r.connector.Choose(kGun);
  r.connector.OnProfileRegistered("", "");
  Pair pair;
  r.connector.OnNewConnection(kGunPath, pair.fds[0]);
  const int fd = r.connector.TakeLink(kGun).fd;
  r.connector.OnRequestDisconnection(kGunPath);
  EXPECT_EQ(hungUp, std::vector<std::string>{kGun});
  ::close(fd);
}

}  // namespace
}  // namespace tolvane
