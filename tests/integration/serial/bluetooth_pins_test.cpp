// Bluetooth devices in the COM<n> map: the number each is given, the pin written in ports/
// and what is done with pins already there (by hand, dangling, another process's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/port_pins.h"
#include "test_tree.h"

namespace tolvane {
namespace {

using testing::TempDir;

constexpr char kGun[] = "00:AA:BB:CC:DD:EE";
constexpr char kOther[] = "00:11:22:33:44:55";

class FakeBluetooth : public BluetoothPortSource {
 public:
  std::vector<BluetoothPort> BluetoothPorts() const override { return ports; }
  std::vector<std::string> AdapterLines() const override {
    return {"this computer's Bluetooth address: 00:AA:01:00:00:00 (hci0, on)"};
  }
  std::vector<BluetoothPort> ports;
};

std::string LinkText(const std::string& path) {
  char text[256];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
  return n < 0 ? "<none>" : std::string(text, static_cast<std::size_t>(n));
}

class BluetoothPinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree.ok());
    tree.Mkdir("sys/class/tty");
    tree.Mkdir("dev");
    tree.Mkdir("cfg");
    map.SetBluetooth(&bluetooth, [this](const std::string& line) { notices.push_back(line); });
  }
  std::map<int, std::string> Numbers() {
    std::map<int, std::string> out;
    for (const auto& e : map.Entries()) out[e.number] = e.device;
    return out;
  }
  std::string Ports() const { return tree.path() + "/cfg/ports"; }

  TempDir tree;
  FakeBluetooth bluetooth;
  std::vector<std::string> notices;
  PortMap map{tree.path() + "/cfg", tree.path() + "/sys", tree.path() + "/dev"};
};

TEST_F(BluetoothPinsTest, NumbersCountDownFromTheTopPastEverythingInUse) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // ports/ entries: name -> target
    std::vector<std::string> kernel;                         // ttys with hardware
    std::map<std::string, int> expected;                     // address -> number
  };
  const Case cases[] = {
      {"an empty folder: 255, then 254", {}, {}, {{kOther, 255}, {kGun, 254}}},
      {"a pin made by hand in lower case keeps its number",
       {{"COM7", "bluetooth:00:aa:bb:cc:dd:ee"}},
       {},
       {{kGun, 7}, {kOther, 255}}},
      {"a dangling link and a file take their numbers all the same",
       {{"COM255", "/dev/ttyUSB9"}, {"com254", "bluetooth:00:99:99:99:99:99"}},
       {},
       {{kOther, 253}, {kGun, 252}}},
      {"a kernel device present now takes its number",
       {},
       {"rfcomm158"},
       {{kOther, 254}, {kGun, 253}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    t.Mkdir("cfg/ports");
    t.Mkdir("dev");
    for (const auto& [name, target] : c.links) t.Link(target, "cfg/ports/" + name);
    for (const auto& tty : c.kernel) {
      t.Mkdir("sys/class/tty/" + tty);
      t.WriteFile("dev/" + tty, "");
    }
    PortMap m{t.path() + "/cfg", t.path() + "/sys", t.path() + "/dev"};
    FakeBluetooth bt;
    bt.ports = {{kOther, "Phone", false}, {kGun, "Scan Gun 7", false}};
    m.SetBluetooth(&bt);
    std::map<std::string, int> got;
    for (const auto& e : m.Entries()) {
      if (e.device.rfind("bluetooth:", 0) == 0) got[e.device.substr(10)] = e.number;
    }
    EXPECT_EQ(got, c.expected);
    // What was pinned stays: a second program (or a restart) sees the same numbers.
    PortMap again{t.path() + "/cfg", t.path() + "/sys", t.path() + "/dev"};
    again.SetBluetooth(&bt);
    std::map<std::string, int> second;
    for (const auto& e : again.Entries()) {
      if (e.device.rfind("bluetooth:", 0) == 0) second[e.device.substr(10)] = e.number;
    }
    EXPECT_EQ(second, c.expected);
  }
}

TEST_F(BluetoothPinsTest, PinIsWrittenOnceAndNeverRewritten) {
  bluetooth.ports = {{kGun, "Scan Gun 7", true}};
  EXPECT_EQ(Numbers(), (std::map<int, std::string>{{255, std::string("bluetooth:") + kGun}}));
  EXPECT_EQ(LinkText(Ports() + "/COM255"), std::string("bluetooth:") + kGun);
  EXPECT_EQ(map.Resolve("//./COM255"), std::string("bluetooth:") + kGun);
  EXPECT_EQ(map.PortLabels(),
            (std::map<int, std::string>{{255, "COM255 Scan Gun 7 (00:AA:BB:CC:DD:EE) connected"}}));

  // Unpaired: no port, but its pin stays for when it comes back.
  bluetooth.ports.clear();
  EXPECT_TRUE(Numbers().empty());
  EXPECT_EQ(LinkText(Ports() + "/COM255"), std::string("bluetooth:") + kGun);
  EXPECT_EQ(map.PinnedAddress("//./COM255"), kGun);
  EXPECT_NE(map.Listing().find("ignored ports/COM255: Bluetooth device 00:AA:BB:CC:DD:EE"),
            std::string::npos);
  bluetooth.ports = {{kGun, "", false}};
  EXPECT_EQ(map.PortLabels().size(), 0u);  // labels come from the last probe
  EXPECT_EQ(Numbers().begin()->first, 255);
  EXPECT_EQ(map.PortLabels().at(255), "COM255 (00:AA:BB:CC:DD:EE)");
  EXPECT_TRUE(notices.empty());
}

TEST_F(BluetoothPinsTest, TwoProcessesRacingForOneDeviceAgree) {
  // Each allocates from the same view of the folder; symlink() lets one win each name.
  std::vector<int> got(8);
  std::vector<std::thread> racers;
  for (std::size_t i = 0; i < got.size(); ++i) {
    racers.emplace_back([&, i] { got[i] = PinDevice(Ports(), kGun, {}).number; });
  }
  for (auto& t : racers) t.join();
  for (int n : got) EXPECT_EQ(n, 255);
  // A different device that finds 255 taken by the winner goes one lower.
  EXPECT_EQ(PinDevice(Ports(), kOther, {}).number, 254);
  // A pin made by someone else since the caller's look at the folder is taken as it is.
  tree.Link("bluetooth:00:99:99:99:99:99", "cfg/ports/COM200");
  EXPECT_EQ(PinDevice(Ports(), "00:99:99:99:99:99", {}).number, 200);
}

TEST_F(BluetoothPinsTest, UnwritableFolderIsSaidOnceAndTheNumberHoldsForTheRun) {
  // A file where the folder should be: no pin can be made there, not even by root.
  ASSERT_TRUE(tree.WriteFile("cfg/ports", "not a folder"));
  bluetooth.ports = {{kGun, "Scan Gun 7", false}};
  EXPECT_EQ(Numbers().begin()->first, 255);
  EXPECT_EQ(Numbers().begin()->first, 255);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("cannot keep the COM number of Bluetooth device 00:AA:BB:CC:DD:EE"),
            std::string::npos);
  EXPECT_EQ(map.PinnedAddress("//./COM255"), kGun);
  EXPECT_NE(map.Listing().find("(not pinned)"), std::string::npos);
}

TEST(BluetoothPinForm, AddressesInEitherCase) {
  EXPECT_EQ(PinAddress("bluetooth:00:aa:bb:cc:dd:ee"), kGun);
  EXPECT_EQ(PinAddress("BLUETOOTH:00:AA:BB:CC:DD:EE"), kGun);
  EXPECT_EQ(PinAddress("bluetooth:00_AA_BB_CC_DD_EE"), "");
  EXPECT_EQ(PinAddress("bluetooth:00:AA:BB:CC:DD"), "");
  EXPECT_EQ(PinAddress("/dev/rfcomm0"), "");
  EXPECT_EQ(CanonicalAddress("00-aa-bb-cc-dd-ee"), kGun);
}

TEST_F(BluetoothPinsTest, ListingNamesTheScannerAndTheAdapter) {
  bluetooth.ports = {{kGun, "Scan Gun 7", false}};
  EXPECT_EQ(map.Listing(),
            "COM255 Scan Gun 7 (00:AA:BB:CC:DD:EE)  Bluetooth, not connected  (ports/COM255)\n"
            "this computer's Bluetooth address: 00:AA:01:00:00:00 (hci0, on)\n");
}

}  // namespace
}  // namespace tolvane
