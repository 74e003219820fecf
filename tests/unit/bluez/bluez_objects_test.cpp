// BlueZ's adapters and devices to the port list, and why a chosen device is not there.
#include "platform/bluez/bluez_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluez_test_objects.h"

namespace tolvane {
namespace {

using namespace tolvane::testing;

// Feeds BluezObjects with BlueZ objects written as GVariant text and checks what it makes of them.
// Load takes the full set; AddInterfaces, ChangeProperties and RemoveInterfaces then alter it as
// BlueZ's signals would. Ports gives the devices that can be offered as ports, and WhyAbsent gives
// the reason a chosen address isn't among them.
constexpr char kHost[] = "00:AA:01:00:00:00";
constexpr char kGun[] = "00:AA:BB:CC:DD:EE";

// Puts the list into one string, so that a single comparison covers number, order and fields: one
// port reads "00:AA:BB:CC:DD:EE|Gun|down;" and an empty list reads "".
std::string Describe(const std::vector<BluetoothPort>& ports) {
  std::string out;
  for (const auto& p : ports) {
    out += p.address + "|" + p.alias + "|" + (p.connected ? "up" : "down") + ";";
  }
  return out;
}

TEST(BluezObjectsPorts, FromManagedObjects) {
  const std::string hci0 = Adapter("hci0", kHost, true);
  struct Case {
    const char* what;
    std::string objects;
    std::string ports;
  };
  // A port needs a paired device with the Serial Port UUID on an adapter that is on. With the
  // device paired on both adapters and hci0 off, hci1 still supplies it, and it is listed once.
  // The address is given in upper case, and an alias that only repeats it with dashes counts as
  // none.
  const Case cases[] = {
      {"paired with the Serial Port", hci0 + "," + Device("hci0", kGun, true, kSpp, "Scan Gun 7"),
       "00:AA:BB:CC:DD:EE|Scan Gun 7|down;"},
      {"not paired", hci0 + "," + Device("hci0", kGun, false, kSpp, "Scan Gun 7"), ""},
      {"no Serial Port", hci0 + "," + Device("hci0", kGun, true, kAudioOnly, "Headset"), ""},
      {"UUIDs missing", hci0 + "," + Device("hci0", kGun, true, "", "Scan Gun 7"), ""},
      {"no Alias", hci0 + "," + Device("hci0", kGun, true, kSpp), "00:AA:BB:CC:DD:EE||down;"},
      {"the Alias BlueZ makes from the address is no name",
       hci0 + "," + Device("hci0", kGun, true, kSpp, "00-AA-BB-CC-DD-EE"),
       "00:AA:BB:CC:DD:EE||down;"},
      {"Alias with spaces and UTF-8, connected",
       hci0 + "," + Device("hci0", kGun, true, kSpp, "Lager  Hå 7 ✓", true),
       "00:AA:BB:CC:DD:EE|Lager  Hå 7 ✓|up;"},
      {"adapter off", Adapter("hci0", kHost, false) + "," + Device("hci0", kGun, true, kSpp), ""},
      {"two adapters, paired on both, one off: one port",
       Adapter("hci0", kHost, false) + "," + Adapter("hci1", "00:AA:01:01:00:01", true) + "," +
           Device("hci0", kGun, true, kSpp, "Gun") + "," + Device("hci1", kGun, true, kSpp, "Gun"),
       "00:AA:BB:CC:DD:EE|Gun|down;"},
      // Another controller of this computer is a port like any device, when paired with
      // the Serial Port: a remote device never carries a local adapter's address.
      {"another adapter of this computer, paired with the Serial Port",
       hci0 + "," + Adapter("hci1", "00:AA:01:01:00:01", true) + "," +
           Device("hci1", kHost, true, kSpp, "host"),
       std::string(kHost) + "|host|down;"},
      {"another adapter of this computer, seen but not paired",
       hci0 + "," + Adapter("hci1", "00:AA:01:01:00:01", true) + "," +
           Device("hci1", kHost, false, kSpp, "host"),
       ""},
      {"lower-case address from BlueZ",
       hci0 + "," + Device("hci0", "00:aa:bb:cc:dd:ee", true, kSpp), "00:AA:BB:CC:DD:EE||down;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GVariant* v = Objects(c.objects);
    ASSERT_NE(v, nullptr);
    BluezObjects objects;
    objects.Load(v);
    // Objects returned a reference that belongs to the test. It is dropped before Ports is called,
    // so the answer must come from what Load kept.
    g_variant_unref(v);
    EXPECT_EQ(Describe(objects.Ports()), c.ports);
  }
}

// Follows one device through its life without a second Load, so each result rests on the state the
// earlier signals left behind.
TEST(BluezObjectsPorts, SignalsKeepTheListCurrent) {
  BluezObjects objects;
  GVariant* v = Objects(Adapter("hci0", kHost, true));
  objects.Load(v);
  g_variant_unref(v);
  const std::string path = "/org/bluez/hci0/dev_00_AA_BB_CC_DD_EE";

  // Paired later: the device arrives unpaired, then its properties change.
  GVariant* added = g_variant_ref_sink(g_variant_parse(
      G_VARIANT_TYPE("a{sa{sv}}"),
      ("{'org.bluez.Device1': {'Address': <'00:AA:BB:CC:DD:EE'>, 'Adapter': <objectpath "
       "'/org/bluez/hci0'>, 'Paired': <false>, 'UUIDs': <" +
       std::string(kSpp) + ">}}")
          .c_str(),
      nullptr, nullptr, nullptr));
  objects.AddInterfaces(path, added);
  g_variant_unref(added);
  EXPECT_EQ(Describe(objects.Ports()), "");
  GVariant* paired = g_variant_ref_sink(g_variant_parse(
      G_VARIANT_TYPE("a{sv}"), "{'Paired': <true>, 'Alias': <'Gun'>}", nullptr, nullptr, nullptr));
  GVariant* none = g_variant_ref_sink(g_variant_new_strv(nullptr, 0));
  // Only Paired and Alias are sent. The address and the UUIDs must survive from AddInterfaces, or
  // the device would not become a port here. The empty array is the list of invalidated
  // properties.
  objects.ChangeProperties(path, "org.bluez.Device1", paired, none);
  EXPECT_EQ(Describe(objects.Ports()), "00:AA:BB:CC:DD:EE|Gun|down;");

  // The adapter switched off, and on.
  GVariant* off = g_variant_ref_sink(
      g_variant_parse(G_VARIANT_TYPE("a{sv}"), "{'Powered': <false>}", nullptr, nullptr, nullptr));
  objects.ChangeProperties("/org/bluez/hci0", "org.bluez.Adapter1", off, none);
  EXPECT_EQ(Describe(objects.Ports()), "");
  // The adapter carries no PowerState here, so the callback decides between a plain Off and
  // Blocked.
  EXPECT_EQ(objects.WhyAbsent(kGun, [] { return false; }), BluezReason::Off);
  EXPECT_EQ(objects.WhyAbsent(kGun, [] { return true; }), BluezReason::Blocked);

  // Removed (unpaired in the desktop's settings).
  GVariant* names = g_variant_ref_sink(g_variant_parse(
      G_VARIANT_TYPE("as"), "['org.bluez.Device1', 'org.freedesktop.DBus.Properties']", nullptr,
      nullptr, nullptr));
  objects.RemoveInterfaces(path, names);
  EXPECT_EQ(objects.Device(path), nullptr);
  // The adapter is still unpowered at this point, so a device that is gone is reported as
  // NotPaired ahead of Off. That answer doesn't need the callback, which is null here.
  EXPECT_EQ(objects.WhyAbsent(kGun, nullptr), BluezReason::NotPaired);
  // Each of these was sunk into a reference of the test's own, so each is released once; added was
  // released right after its use.
  for (GVariant* x : {paired, none, off, names}) g_variant_unref(x);
}

TEST(BluezObjectsPorts, WhyAChosenDeviceIsAbsent) {
  struct Case {
    const char* what;
    std::string objects;
    BluezReason reason;
  };
  // In the first case the device names hci0 as its adapter, but no such adapter is listed, which
  // gives NoAdapter. In the blocked case the callback below says false, so Blocked must come from
  // the PowerState "off-blocked" alone. A device never seen and one seen but unpaired give the
  // same reason.
  const Case cases[] = {
      {"no adapter", Device("hci0", kGun, true, kSpp), BluezReason::NoAdapter},
      {"off", Adapter("hci0", kHost, false, "off") + "," + Device("hci0", kGun, true, kSpp),
       BluezReason::Off},
      {"blocked, as BlueZ says",
       Adapter("hci0", kHost, false, "off-blocked") + "," + Device("hci0", kGun, true, kSpp),
       BluezReason::Blocked},
      {"not paired", Adapter("hci0", kHost, true) + "," + Device("hci0", kGun, false, kSpp),
       BluezReason::NotPaired},
      {"never seen", Adapter("hci0", kHost, true), BluezReason::NotPaired},
      {"no Serial Port",
       Adapter("hci0", kHost, true) + "," + Device("hci0", kGun, true, kAudioOnly),
       BluezReason::NoSerialPort},
      {"present", Adapter("hci0", kHost, true) + "," + Device("hci0", kGun, true, kSpp),
       BluezReason::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GVariant* v = Objects(c.objects);
    ASSERT_NE(v, nullptr);
    BluezObjects objects;
    objects.Load(v);
    g_variant_unref(v);
    EXPECT_EQ(objects.WhyAbsent(kGun, [] { return false; }), c.reason);
  }
}

}  // namespace
}  // namespace tolvane
