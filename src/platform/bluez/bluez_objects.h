// BlueZ's adapters and devices as this program needs them, kept from ObjectManager's
// answer and signals (GVariants in the shapes BlueZ sends), so that the port list is read
// from memory at every probe without a call to BlueZ.
#pragma once

#include <glib.h>

#include <map>
#include <string>
#include <vector>

#include "platform/bluez/bluez_errors.h"
#include "platform/posix/serial/port_map.h"

namespace tolvane {

inline constexpr char SERIAL_PORT_UUID[] = "00001101-0000-1000-8000-00805f9b34fb";

struct BluezAdapter {
  std::string address;
  std::string powerState;  // "on", "off", "off-blocked"...; empty where BlueZ has none
  bool powered = false;
};

struct BluezDevice {
  std::string adapter;  // the adapter's object path
  std::string address;  // upper case
  std::string alias;    // already in visible form (VisibleText): the remote side chose it
  bool paired = false;
  bool legacyPairing = false;  // paired with a PIN, not Secure Simple Pairing
  bool connected = false;
  bool hasUuids = false;
  bool serialPort = false;  // the UUIDs hold the Serial Port class
};

class BluezObjects {
 public:
  void Clear();
  // GetManagedObjects' answer, "(a{oa{sa{sv}}})" or "a{oa{sa{sv}}}": replaces everything.
  void Load(GVariant* objects);
  // InterfacesAdded's arguments: the path and "a{sa{sv}}".
  void AddInterfaces(const std::string& path, GVariant* interfaces);
  // InterfacesRemoved's: the path and "as".
  void RemoveInterfaces(const std::string& path, GVariant* names);
  // PropertiesChanged on `path`: the interface, "a{sv}" changed and "as" invalidated.
  void ChangeProperties(const std::string& path, const std::string& interface, GVariant* changed,
                        GVariant* invalidated);

  // The ports: paired devices with the Serial Port on a powered adapter, one per address,
  // ordered by address. Another adapter of this computer seen as a device is one too when
  // paired with the Serial Port: no remote device carries a local adapter's address.
  std::vector<BluetoothPort> Ports() const;
  // The object path of the device to call for `address`: paired, on a powered adapter when
  // there is one; empty when none.
  std::string DevicePath(const std::string& address) const;
  const BluezDevice* Device(const std::string& path) const;
  // Whether the device that DevicePath(address) names was paired with a legacy PIN.
  bool LegacyPairing(const std::string& address) const;
  const BluezAdapter* Adapter(const std::string& path) const;
  const std::map<std::string, BluezAdapter>& Adapters() const { return adapters_; }

  // Why `address` is not a port now; None when it is. rfkillBlocked is asked only for an
  // adapter that is off and whose BlueZ does not say whether it is blocked.
  BluezReason WhyAbsent(const std::string& address, bool (*rfkillBlocked)()) const;

 private:
  void ApplyAdapter(BluezAdapter& adapter, GVariant* properties);
  void ApplyDevice(BluezDevice& device, GVariant* properties);

  std::map<std::string, BluezAdapter> adapters_;
  std::map<std::string, BluezDevice> devices_;
};

// Whether the kernel's radio switches block Bluetooth (/sys/class/rfkill).
bool RfkillBlocksBluetooth();

}  // namespace tolvane
