/*
 * Mirrors BlueZ's object tree in two maps, adapters and devices, both keyed by D-Bus object path.
 * Load fills them from a full answer through AddInterfaces, and later signals go to AddInterfaces,
 * RemoveInterfaces and ChangeProperties; ApplyAdapter and ApplyDevice copy the properties in. The
 * queries join a device to its adapter by path at each call, so a change of adapter power shows at
 * once without touching the devices. The class takes no lock of its own, so updates and queries
 * must not overlap.
 */
#include "platform/bluez/bluez_objects.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "keys/visible_text.h"
#include "platform/posix/serial/port_pins.h"

namespace tolvane {
namespace {

constexpr char kAdapterInterface[] = "org.bluez.Adapter1";
constexpr char kDeviceInterface[] = "org.bluez.Device1";

// A null value or one of another type reads as empty, since GLib's getter may only be called on a
// string type.
std::string StringOf(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(value, nullptr);
}

bool BoolOf(GVariant* value) {
  return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value);
}

// Calls fn(name, value) for each entry of an "a{sv}".
template <typename Fn>
void ForEachProperty(GVariant* properties, Fn fn) {
  // Also covers null, so callers can pass on a signal's argument unchecked.
  if (properties == nullptr || !g_variant_is_of_type(properties, G_VARIANT_TYPE("a{sv}"))) return;
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const char* name = nullptr;
  GVariant* value = nullptr;
  // "&s" lends the name from the container, while "v" hands out a new reference that is dropped
  // after fn. An fn that wants to keep the value needs a reference of its own.
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    fn(std::string(name), value);
    g_variant_unref(value);
  }
}

// Returns the first line, at most 63 characters, without its line end: "bluetooth\n" becomes
// "bluetooth". A file that cannot be read gives an empty string. The "e" mode keeps the descriptor
// out of programs started meanwhile.
std::string ReadSmallFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return {};
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

void BluezObjects::Clear() {
  adapters_.clear();
  devices_.clear();
}

void BluezObjects::Load(GVariant* objects) {
  // Comes before the checks, so that a null or misshapen answer leaves the maps empty and not
  // filled with old objects.
  Clear();
  if (objects == nullptr) return;
  GVariant* dict = objects;
  if (g_variant_is_of_type(objects, G_VARIANT_TYPE("(a{oa{sa{sv}}})"))) {
    dict = g_variant_get_child_value(objects, 0);
  } else if (!g_variant_is_of_type(objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"))) {
    return;
  } else {
    // The tuple branch got a new reference from g_variant_get_child_value; taking one here too
    // lets the single unref at the end serve both shapes.
    g_variant_ref(dict);
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* path = nullptr;
  GVariant* interfaces = nullptr;
  while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    AddInterfaces(path, interfaces);
    g_variant_unref(interfaces);
  }
  g_variant_unref(dict);
}

// Merges into what is known: a path seen before keeps the properties that this call does not
// mention. Interfaces other than the two are skipped.
void BluezObjects::AddInterfaces(const std::string& path, GVariant* interfaces) {
  if (interfaces == nullptr || !g_variant_is_of_type(interfaces, G_VARIANT_TYPE("a{sa{sv}}"))) {
    return;
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, interfaces);
  const char* name = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "{&s@a{sv}}", &name, &properties)) {
    if (std::strcmp(name, kAdapterInterface) == 0) ApplyAdapter(adapters_[path], properties);
    if (std::strcmp(name, kDeviceInterface) == 0) ApplyDevice(devices_[path], properties);
    g_variant_unref(properties);
  }
}

// Erases only what the named interfaces stand for. Devices of a removed adapter stay until their
// own removal is signalled; meanwhile Adapter() gives null for them and Ports leaves them out.
void BluezObjects::RemoveInterfaces(const std::string& path, GVariant* names) {
  if (names == nullptr || !g_variant_is_of_type(names, G_VARIANT_TYPE("as"))) return;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) {
    if (std::strcmp(name, kAdapterInterface) == 0) adapters_.erase(path);
    if (std::strcmp(name, kDeviceInterface) == 0) devices_.erase(path);
  }
}

void BluezObjects::ChangeProperties(const std::string& path, const std::string& interface,
                                    GVariant* changed, GVariant* invalidated) {
  if (interface == kAdapterInterface) {
    auto it = adapters_.find(path);
    // Unlike AddInterfaces, a change never creates an entry: the signal carries only what changed,
    // which would leave a half-filled adapter or device.
    if (it != adapters_.end()) ApplyAdapter(it->second, changed);
  } else if (interface == kDeviceInterface) {
    auto it = devices_.find(path);
    if (it == devices_.end()) return;
    ApplyDevice(it->second, changed);
    // An invalidated list of UUIDs is no longer known.
    if (invalidated != nullptr && g_variant_is_of_type(invalidated, G_VARIANT_TYPE("as"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, invalidated);
      const char* name = nullptr;
      while (g_variant_iter_next(&iter, "&s", &name)) {
        // Both flags fall together, so Ports drops the device until a new list arrives. Other
        // invalidated names keep their last value.
        if (std::strcmp(name, "UUIDs") == 0) it->second.hasUuids = it->second.serialPort = false;
      }
    }
  }
}

// Touches only the properties present, so the same code serves a full set and a partial change.
void BluezObjects::ApplyAdapter(BluezAdapter& adapter, GVariant* properties) {
  ForEachProperty(properties, [&adapter](const std::string& name, GVariant* value) {
    if (name == "Address") adapter.address = CanonicalAddress(StringOf(value));
    if (name == "Powered") adapter.powered = BoolOf(value);
    if (name == "PowerState") adapter.powerState = StringOf(value);
  });
}

void BluezObjects::ApplyDevice(BluezDevice& device, GVariant* properties) {
  ForEachProperty(properties, [&device](const std::string& name, GVariant* value) {
    // The adapter is of the object path type, which StringOf would turn into an empty string.
    if (name == "Adapter" && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      device.adapter = g_variant_get_string(value, nullptr);
    }
    if (name == "Address") device.address = CanonicalAddress(StringOf(value));
    // Made visible where it comes in, so that no list, status or notice can print it raw.
    if (name == "Alias") device.alias = VisibleText(StringOf(value));
    if (name == "Paired") device.paired = BoolOf(value);
    if (name == "LegacyPairing") device.legacyPairing = BoolOf(value);
    if (name == "Connected") device.connected = BoolOf(value);
    if (name == "UUIDs" && g_variant_is_of_type(value, G_VARIANT_TYPE("as"))) {
      device.hasUuids = true;
      // The list replaces the former one, so the flag starts from false; otherwise a service that
      // has gone would stay set. UUIDs are compared without regard to case.
      device.serialPort = false;
      GVariantIter iter;
      g_variant_iter_init(&iter, value);
      const char* uuid = nullptr;
      while (g_variant_iter_next(&iter, "&s", &uuid)) {
        if (g_ascii_strcasecmp(uuid, SERIAL_PORT_UUID) == 0) device.serialPort = true;
      }
    }
  });
}

// The same scanner paired on two powered adapters has two object paths but gives one port: the
// first usable alias is kept, and it counts as connected when either entry is. The map keyed by
// address does both the merging and the sorting.
std::vector<BluetoothPort> BluezObjects::Ports() const {
  std::map<std::string, BluetoothPort> ports;
  for (const auto& [path, d] : devices_) {
    if (!d.paired || !d.serialPort || d.address.empty()) continue;
    const BluezAdapter* adapter = Adapter(d.adapter);
    if (adapter == nullptr || !adapter->powered) continue;
    BluetoothPort& port = ports[d.address];
    port.address = d.address;
    // BlueZ names a device that told no name after its address, with dashes: no name at all.
    if (port.alias.empty() && CanonicalAddress(d.alias) != d.address) port.alias = d.alias;
    port.connected = port.connected || d.connected;
  }
  std::vector<BluetoothPort> list;
  for (auto& [address, port] : ports) list.push_back(std::move(port));
  return list;
}

// The first paired entry on a powered adapter wins. Failing that, the first paired one is
// returned, so a caller still gets the device while its adapter is off. The address is compared as
// it stands and must be in the canonical form stored here.
std::string BluezObjects::DevicePath(const std::string& address) const {
  std::string found;
  for (const auto& [path, d] : devices_) {
    if (d.address != address || !d.paired) continue;
    const BluezAdapter* adapter = Adapter(d.adapter);
    if (adapter != nullptr && adapter->powered) return path;
    if (found.empty()) found = path;
  }
  return found;
}

// Points into the map: the pointer is good only until the entry is removed or the maps are cleared
// or loaded again.
const BluezDevice* BluezObjects::Device(const std::string& path) const {
  auto it = devices_.find(path);
  return it == devices_.end() ? nullptr : &it->second;
}

bool BluezObjects::LegacyPairing(const std::string& address) const {
  // With no paired device the path is empty, Device finds nothing under it and the answer is
  // false.
  const BluezDevice* device = Device(DevicePath(address));
  return device != nullptr && device->legacyPairing;
}

const BluezAdapter* BluezObjects::Adapter(const std::string& path) const {
  auto it = adapters_.find(path);
  return it == adapters_.end() ? nullptr : &it->second;
}

// Checks from the widest cause to the narrowest: adapter, pairing, power, then Serial Port. A
// scanner without the Serial Port on an adapter that is off is thus reported as Off first, and as
// NoSerialPort once the adapter is on.
BluezReason BluezObjects::WhyAbsent(const std::string& address, bool (*rfkillBlocked)()) const {
  if (adapters_.empty()) return BluezReason::NoAdapter;
  const BluezDevice* paired = nullptr;
  const BluezDevice* ready = nullptr;
  for (const auto& [path, d] : devices_) {
    if (d.address != address || !d.paired) continue;
    paired = &d;
    const BluezAdapter* adapter = Adapter(d.adapter);
    if (adapter != nullptr && adapter->powered) ready = &d;
  }
  if (paired == nullptr) return BluezReason::NotPaired;
  if (ready == nullptr) {
    const BluezAdapter* adapter = Adapter(paired->adapter);
    if (adapter != nullptr && adapter->powerState == "off-blocked") return BluezReason::Blocked;
    // A PowerState of plain "off" already rules out a block and goes straight to Off. A null
    // function is allowed and also leads to Off.
    if ((adapter == nullptr || adapter->powerState.empty()) && rfkillBlocked != nullptr &&
        rfkillBlocked()) {
      return BluezReason::Blocked;
    }
    return BluezReason::Off;
  }
  if (!ready->serialPort) return BluezReason::NoSerialPort;
  return BluezReason::None;
}

// One blocked Bluetooth switch is enough for true. Without the folder, as on a kernel without
// rfkill, the answer is false.
bool RfkillBlocksBluetooth() {
  const std::string folder = "/sys/class/rfkill";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool blocked = false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = folder + "/" + e->d_name;
    if (ReadSmallFile(base + "/type") != "bluetooth") continue;
    // The software and the hardware switch are separate files, and either one keeps the radio off.
    if (ReadSmallFile(base + "/soft") == "1" || ReadSmallFile(base + "/hard") == "1")
      blocked = true;
  }
  ::closedir(dir);
  return blocked;
}

}  // namespace tolvane
