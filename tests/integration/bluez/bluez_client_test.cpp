// The program's Bluetooth side as main wires it (BlueZ client, port map, serial back-end)
// against a fake bluetoothd on a private bus: the port listed and pinned, the connection
// asked for without waiting and handed over, bytes both ways, a caller refused, the link
// dropped through BlueZ, failures said with their reason, bluetoothd restarting, and what a
// hostile neighbour can try (calls from another process, names, PIN pairings, unpaired).
#include "platform/bluez/bluez_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_bluez.h"
#include "platform/bluez/linux_serial.h"

namespace tolvane {
namespace {

using testing::FakeBluez;
using testing::kFakeGunPath;

// Serves GLib's default context until `done` (asked once per round) or two seconds pass.
bool Spin(const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    if (done()) return true;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return false;
}

class BluezClientTest : public ::testing::Test {
 protected:
  // One bus for all: GLib keeps one system bus connection per process.
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // The client speaks to "the system bus": here, the test's own.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), 1);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void SetUp() override {
    const std::string address = g_test_dbus_get_bus_address(bus_);
    fake_ = std::make_unique<FakeBluez>(address);
    fake_->Own();
    char pattern[] = "/tmp/tolvane-bluez-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    map_ = std::make_unique<PortMap>(dir_, dir_ + "/sys", dir_ + "/dev");
    client_ =
        std::make_unique<BluezClient>([this](const std::string& l) { notices_.push_back(l); });
    map_->SetBluetooth(client_.get());
    client_->Start();
    client_->WaitForObjects(2000);
    serial_ = std::make_unique<LinuxSerial>(*map_, client_.get());
  }
  void TearDown() override {
    serial_.reset();
    client_.reset();
    fake_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Opens COM254 the way the port watch does, once per "tick", until it opens.
  PortHandle OpenWhenHandedOver() {
    PortHandle h = INVALID_PORT_HANDLE;
    Spin([&] {
      h = serial_->CreateFile("//./COM254");
      return h != INVALID_PORT_HANDLE;
    });
    if (h == INVALID_PORT_HANDLE) {
      for (const auto& c : fake_->calls) ADD_FAILURE() << "call: " << c;
      for (const auto& a : fake_->newConnectionAnswers) ADD_FAILURE() << "answer: " << a;
      ADD_FAILURE() << "last: " << serial_->LastOsError().text;
    }
    return h;
  }
  std::size_t Count(const std::string& call) const {
    std::size_t n = 0;
    for (const auto& c : fake_->calls) n += c == call;
    return n;
  }

  static inline GTestDBus* bus_ = nullptr;
  std::unique_ptr<FakeBluez> fake_;
  std::string dir_;
  std::unique_ptr<PortMap> map_;
  std::vector<std::string> notices_;
  std::unique_ptr<BluezClient> client_;
  std::unique_ptr<LinuxSerial> serial_;
};

TEST_F(BluezClientTest, ListedPinnedConnectedAndDisconnected) {
  const std::string listing = map_->Listing();
  EXPECT_NE(listing.find("COM254 Scan Gun 7 (00:AA:BB:CC:DD:EE)  Bluetooth, not connected  "
                         "(ports/COM254)"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("COM255 Phone (00:11:22:33:44:55)"), std::string::npos);
  EXPECT_NE(listing.find("this computer's Bluetooth address: 00:AA:01:00:00:00 (hci0, on)"),
            std::string::npos);

  serial_->ChoosePort("//./COM254");
  ASSERT_TRUE(Spin([&] { return Count("RegisterProfile") == 1; }));
  // The first open never waits: "not yet", and the call goes out.
  EXPECT_EQ(serial_->CreateFile("//./COM254"), INVALID_PORT_HANDLE);
  EXPECT_EQ(serial_->LastOsError().kind, OsErrorKind::Pending);
  const PortHandle h = OpenWhenHandedOver();
  ASSERT_NE(h, INVALID_PORT_HANDLE);
  EXPECT_EQ(Count(std::string("ConnectProfile ") + kFakeGunPath), 1u);
  EXPECT_EQ(serial_->DeviceName("//./COM254"), "Scan Gun 7, 00:AA:BB:CC:DD:EE");

  std::uint32_t n = 0;
  EXPECT_TRUE(serial_->WriteFile(h, 't', n));
  char got = 0;
  EXPECT_EQ(::recv(fake_->scannerEnd, &got, 1, 0), 1);
  EXPECT_EQ(got, 't');
  ASSERT_EQ(::send(fake_->scannerEnd, "7\r", 2, 0), 2);
  CommTimeouts t;
  t.ReadTotalTimeoutMultiplier = 100;
  serial_->SetCommTimeouts(h, t);
  std::uint8_t byte = 0;
  EXPECT_TRUE(serial_->ReadFile(h, byte, n));
  EXPECT_EQ(byte, '7');

  // Another paired device calls: refused, said, and it reaches nothing.
  fake_->DialInFromPhone();
  ASSERT_TRUE(Spin([&] {
    return !fake_->newConnectionAnswers.empty() && fake_->newConnectionAnswers.back() != "ok";
  }));
  EXPECT_EQ(fake_->newConnectionAnswers.back(), "org.bluez.Error.Rejected");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0],
            "refused a Bluetooth connection from Phone (00:11:22:33:44:55): only "
            "the chosen port's scanner may type");

  // Closing shuts the socket down and asks BlueZ to drop the link.
  EXPECT_TRUE(serial_->CloseHandle(h));
  ASSERT_TRUE(Spin([&] { return Count(std::string("DisconnectProfile ") + kFakeGunPath) == 1; }));
  serial_->ChoosePort("");
  ASSERT_TRUE(Spin([&] { return Count("UnregisterProfile") == 1; }));
}

TEST_F(BluezClientTest, FailuresAreSaidWithTheirReasonAndBluetoothdComesBack) {
  fake_->connectError = "org.bluez.Error.Failed";
  fake_->connectMessage = "br-connection-page-timeout";
  serial_->ChoosePort("//./COM254");
  ASSERT_TRUE(Spin([&] { return Count("RegisterProfile") == 1; }));
  serial_->CreateFile("//./COM254");
  ASSERT_TRUE(Spin([&] {
    serial_->CreateFile("//./COM254");
    return !serial_->LastOsError().text.empty();
  }));
  const OsError why = serial_->LastOsError();
  EXPECT_EQ(why.kind, OsErrorKind::Pending);
  EXPECT_EQ(why.text, "the scanner is off, asleep or out of range (br-connection-page-timeout)");
  EXPECT_EQ(serial_->OpenErrorFix("", why),
            "Switch it on, wake it with a scan, or bring it closer: Tolvane keeps calling it");

  // Bluetooth switched off: the port goes, and the reason is known without asking BlueZ.
  fake_->SetPowered(false);
  ASSERT_TRUE(Spin([&] { return map_->Resolve("//./COM254").empty(); }));
  EXPECT_EQ(serial_->WhyAbsent("//./COM254").text, "Bluetooth is off");
  fake_->SetPowered(true);
  ASSERT_TRUE(Spin([&] { return !map_->Resolve("//./COM254").empty(); }));

  // bluetoothd restarts: the profile is registered again.
  fake_->Disown();
  ASSERT_TRUE(Spin([&] {
    return serial_->WhyAbsent("//./COM254").text ==
           "the Bluetooth service (bluetoothd) is not running";
  }));
  fake_->Own();
  ASSERT_TRUE(Spin([&] { return Count("RegisterProfile") == 2; }));
  fake_->connectError.clear();
  EXPECT_NE(OpenWhenHandedOver(), INVALID_PORT_HANDLE);
}

TEST_F(BluezClientTest, ProfileHeldElsewhereNeverAsksBluezToConnect) {
  fake_->profileHeld = true;
  serial_->ChoosePort("//./COM254");
  ASSERT_TRUE(Spin([&] { return !notices_.empty(); }));
  EXPECT_EQ(notices_[0].rfind("another program holds the Bluetooth Serial Port profile", 0), 0u);
  // The own socket cannot be made here (no Bluetooth in this kernel), but BlueZ was not asked.
  ASSERT_TRUE(Spin([&] {
    serial_->CreateFile("//./COM254");
    return !serial_->LastOsError().text.empty();
  }));
  for (const auto& c : fake_->calls) EXPECT_EQ(c.rfind("ConnectProfile", 0), std::string::npos);
}

// Anyone but the bluetoothd that owns org.bluez now (another root process, a bluetoothd that
// has since gone) is refused all three calls, and none of them touches the link.
TEST_F(BluezClientTest, ProfileCallsAreTakenOnlyFromOrgBluezsOwner) {
  serial_->ChoosePort("//./COM254");
  ASSERT_TRUE(Spin([&] { return Count("RegisterProfile") == 1; }));
  const PortHandle h = OpenWhenHandedOver();
  ASSERT_NE(h, INVALID_PORT_HANDLE);
  const std::string us = fake_->ProfileOwner();
  ASSERT_FALSE(us.empty());

  FakeBluez impostor(g_test_dbus_get_bus_address(bus_));
  // What each call would do if it were taken: a second socket waiting for the next open,
  // the open link hung up, the registration made again.
  for (const char* method : {"NewConnection", "RequestDisconnection", "Release"}) {
    SCOPED_TRACE(method);
    const std::size_t before = impostor.profileAnswers.size();
    impostor.CallProfile(us, method, kFakeGunPath);
    ASSERT_TRUE(Spin([&] { return impostor.profileAnswers.size() > before; }));
    EXPECT_EQ(impostor.profileAnswers.back(), "org.freedesktop.DBus.Error.AccessDenied");
  }
  // The socket it offered was never kept: its other end reads the end.
  char c = 0;
  EXPECT_EQ(::recv(impostor.callerEnd, &c, 1, MSG_DONTWAIT), 0);
  // The link still carries bytes and nothing was registered again.
  std::uint32_t n = 0;
  EXPECT_TRUE(serial_->WriteFile(h, 'k', n));
  EXPECT_EQ(::recv(fake_->scannerEnd, &c, 1, 0), 1);
  EXPECT_EQ(c, 'k');
  Spin([] { return false; });  // a Release acted on would register within this time
  EXPECT_EQ(Count("RegisterProfile"), 1u);
  ASSERT_EQ(notices_.size(), 1u) << notices_.back();
  EXPECT_EQ(notices_[0].rfind("refused a Bluetooth call (NewConnection) from :", 0), 0u)
      << notices_[0];
  EXPECT_NE(notices_[0].find("which is not bluetoothd"), std::string::npos);
  EXPECT_TRUE(serial_->CloseHandle(h));

  // bluetoothd restarts under a new unique name: the old one is no longer believed.
  fake_->Disown();
  FakeBluez restarted(g_test_dbus_get_bus_address(bus_));
  restarted.Own();
  ASSERT_TRUE(Spin([&] { return !restarted.ProfileOwner().empty(); }));
  fake_->CallProfile(us, "NewConnection", kFakeGunPath);
  ASSERT_TRUE(Spin([&] { return !fake_->profileAnswers.empty(); }));
  EXPECT_EQ(fake_->profileAnswers.back(), "org.freedesktop.DBus.Error.AccessDenied");
  restarted.DialIn(kFakeGunPath);
  ASSERT_TRUE(Spin([&] { return !restarted.newConnectionAnswers.empty(); }));
  EXPECT_EQ(restarted.newConnectionAnswers.back(), "ok");
  restarted.Disown();
}

// What a device nearby chose or did: a name with escape sequences, a pairing by PIN, a
// pairing removed before it calls. Each is said in a form that cannot act on a terminal,
// and once.
TEST_F(BluezClientTest, WhatTheRemoteSideChoseIsShownSafelyAndSaidOnce) {
  struct Case {
    const char* what;
    const char* property;
    GVariant* (*value)();
    std::string listed;  // in --list-ports
    std::string device;  // in the status
    std::string notice;  // once the scanner is chosen and calls; empty: none
  };
  const Case cases[] = {
      {"a name that clears the screen and retitles the window", "Alias",
       [] {
         return g_variant_new_string(
             "Gun\x1b[2J\x1b]0;root\x07\xc2\x9b"
             "0m");
       },
       "COM254 Gun\\x1b[2J\\x1b]0;root\\x07\\u009b0m (00:AA:BB:CC:DD:EE)  Bluetooth",
       "Gun\\x1b[2J\\x1b]0;root\\x07\\u009b0m, 00:AA:BB:CC:DD:EE", ""},
      {"paired with a legacy PIN", "LegacyPairing", [] { return g_variant_new_boolean(TRUE); },
       "Scan Gun 7 (00:AA:BB:CC:DD:EE): paired with a PIN (legacy pairing), weaker than Secure "
       "Simple Pairing; pair it again that way (see the scanner's manual)",
       "Scan Gun 7, 00:AA:BB:CC:DD:EE",
       "Scan Gun 7 (00:AA:BB:CC:DD:EE) was paired with a PIN (legacy pairing), which someone "
       "nearby can guess or overhear. Pair it again with Secure Simple Pairing: set the scanner "
       "to it with the setup barcode from its manual, remove the device from this computer's "
       "Bluetooth settings and pair it anew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    fake_->SetDeviceProperty(kFakeGunPath, c.property, c.value());
    ASSERT_TRUE(Spin([&] { return map_->Listing().find(c.listed) != std::string::npos; }))
        << map_->Listing();
    serial_->ChoosePort("//./COM254");
    // Opened as the port watch does, one try per round: the check runs at every try.
    const PortHandle h = OpenWhenHandedOver();
    ASSERT_NE(h, INVALID_PORT_HANDLE);
    EXPECT_EQ(serial_->DeviceName("//./COM254"), c.device);
    EXPECT_TRUE(serial_->CloseHandle(h));
    EXPECT_EQ(notices_,
              c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
  }
}

TEST_F(BluezClientTest, AScannerNoLongerPairedIsRefusedWhenItCalls) {
  serial_->ChoosePort("//./COM254");
  ASSERT_TRUE(Spin([&] { return Count("RegisterProfile") == 1; }));
  fake_->SetDeviceProperty(kFakeGunPath, "Paired", g_variant_new_boolean(FALSE));
  ASSERT_TRUE(Spin([&] { return map_->Resolve("//./COM254").empty(); }));
  for (int call = 0; call < 2; ++call) {
    fake_->DialIn(kFakeGunPath);
    ASSERT_TRUE(Spin([&] { return fake_->newConnectionAnswers.size() == call + 1u; }));
    EXPECT_EQ(fake_->newConnectionAnswers.back(), "org.bluez.Error.Rejected");
    char c = 0;
    EXPECT_EQ(::recv(fake_->scannerEnd, &c, 1, MSG_DONTWAIT), 0) << "the socket was kept";
  }
  EXPECT_EQ(notices_, std::vector<std::string>{
                          "refused a Bluetooth connection from Scan Gun 7 (00:AA:BB:CC:DD:EE): "
                          "it is not paired with this computer"});
}

}  // namespace
}  // namespace tolvane
