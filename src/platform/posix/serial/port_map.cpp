#include "platform/posix/serial/port_map.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/posix/serial/port_access.h"
#include "platform/posix/serial/port_pins.h"
#include "platform/posix/serial/tty_device.h"

namespace tolvane {
namespace {

struct Family {
  const char* prefix;
  int firstPort;
  // Whether the tty must have a parent device to count as real hardware. A bound rfcomm
  // device gets its parent only while its link is up, and the link comes up when the port
  // is opened: binding it already names a paired scanner.
  bool needsParent;
};

// Fixed blocks, so that a device keeps its number whatever else is plugged in.
constexpr Family kFamilies[] = {
    {"ttyUSB", 33, true},
    {"ttyACM", 65, true},
    {"rfcomm", 97, false},
    {"ttyS", 1, true},
};
constexpr long kBlockSize = 32;
constexpr int kLastBlockStart = 97;  // rfcomm runs on to the end of the range

// Digits only, no sign, no leading zero (so each number has exactly one spelling), no
// overflow. -1 when `text` is not such a number.
long ParseIndex(const char* text) {
  if (*text == '\0' || (text[0] == '0' && text[1] != '\0')) return -1;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > 1000000) return -1;
  }
  return value;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Reads a small sysfs attribute; empty when it is missing.
std::string ReadAttribute(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return {};
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return {};
  std::string value(line);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

template <typename Fn>
void ForEachName(const std::string& folder, Fn fn) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    fn(std::string(e->d_name));
  }
  ::closedir(dir);
}

}  // namespace

PortMap::PortMap(std::string configDir, std::string sysRoot, std::string devRoot)
    : configDir_(std::move(configDir)),
      sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)) {}

int PortMap::PortNumberOfName(const std::string& name) {
  if (name.size() < 4) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  const long n = ParseIndex(name.c_str() + 3);
  return (n >= 1 && n <= MAX_PORT) ? static_cast<int>(n) : 0;
}

void PortMap::AddLinkedPorts(std::vector<PortMapEntry>& entries,
                             std::vector<std::string>* ignored) const {
  // What is said about ports/ on a probe (ignored is null then) is said once per reason;
  // --list-ports shows it all every time.
  auto tell = [&](const std::string& line) {
    if (ignored == nullptr && say_ && told_.insert(line).second) say_("ignored " + line);
  };
  TrustedFolder folder;
  TrustError error;
  if (!OpenTrustedFolder(configDir_ + "/ports", false, &folder, &error)) {
    if (error.Refused()) {
      const std::string line = "ports/: " + error.refusal;
      if (ignored != nullptr) ignored->push_back(line);
      tell(line);
    }
    return;
  }
  std::vector<std::string> names;
  ForEachEntry(folder, [&](const std::string& name) { names.push_back(name); });
  // "COM5" and "com5" side by side: the first in byte order wins, the same at every probe.
  std::sort(names.begin(), names.end());
  auto skip = [&](const std::string& name, const std::string& why) {
    if (ignored != nullptr) ignored->push_back("ports/" + name + ": " + why);
  };
  auto refuse = [&](const std::string& name, const std::string& why) {
    skip(name, why);
    tell("ports/" + name + ": " + why);
  };
  for (const auto& name : names) {
    const int n = PortNumberOfName(name);
    if (n == 0) {
      skip(name, "not a name COM1 to COM255");
      continue;
    }
    struct stat st;
    if (::fstatat(folder.fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      skip(name, "not a symbolic link");
      continue;
    }
    if (!OwnerTrusted(st)) {
      refuse(name,
             "the link was made by another user, so Tolvane does not use it: remove it "
             "and make your own with ln -s");
      continue;
    }
    const std::string address = PinAddress(ReadLinkText(folder.fd.Get(), name));
    if (!address.empty()) {
      AddPinnedPort(entries, n, name, address, skip);
      continue;
    }
    // O_PATH opens nothing: the device is only looked at.
    const UniqueFd target(::openat(folder.fd.Get(), name.c_str(), O_PATH | O_CLOEXEC));
    if (!target.Valid() || ::fstat(target.Get(), &st) != 0) {
      skip(name, "its target does not exist");
      continue;
    }
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(target.Get());
    const ssize_t length = ::readlink(self.c_str(), real, sizeof real - 1);
    const std::string device =
        length > 0 ? std::string(real, static_cast<std::size_t>(length)) : std::string();
    if (device.empty()) {
      skip(name, "its target does not exist");
      continue;
    }
    if (!IsTtyDevice(st, sysRoot_)) {
      refuse(name, device + " is not a serial device (a tty), so it is not opened");
      continue;
    }
    const bool taken = std::any_of(entries.begin(), entries.end(),
                                   [n](const PortMapEntry& e) { return e.number == n; });
    if (taken) {
      skip(name, "the same port number as an earlier name");
      continue;
    }
    entries.push_back({n, device, "ports/" + name, {}, false});
  }
}

template <typename Skip>
void PortMap::AddPinnedPort(std::vector<PortMapEntry>& entries, int n, const std::string& name,
                            const std::string& address, Skip skip) const {
  const std::string device = BLUETOOTH_DEVICE_PREFIX + address;
  for (const auto& e : entries) {
    if (e.number == n) return skip(name, "the same port number as an earlier name");
    if (e.device == device) return skip(name, "the same Bluetooth device as an earlier name");
  }
  if (bluetooth_ != nullptr) {
    for (const auto& port : bluetooth_->BluetoothPorts()) {
      if (port.address != address) continue;
      PortMapEntry entry{n, device, "ports/" + name, {}, port.connected};
      entry.label = (port.alias.empty() ? std::string() : port.alias + " ") + "(" + address + ")";
      entries.push_back(entry);
      return;
    }
  }
  skip(name, "Bluetooth device " + address +
                 " is not paired with a Serial Port, or no Bluetooth adapter is on");
}

void PortMap::AddBluetoothPorts(std::vector<PortMapEntry>& entries,
                                std::vector<std::string>* ignored) const {
  if (bluetooth_ == nullptr) return;
  for (const auto& port : bluetooth_->BluetoothPorts()) {
    const std::string device = BLUETOOTH_DEVICE_PREFIX + port.address;
    const bool listed =
        std::any_of(entries.begin(), entries.end(),
                    [&device](const PortMapEntry& e) { return e.device == device; });
    if (listed) continue;
    const int n = NumberFor(port.address, entries);
    if (n == 0) {
      if (ignored != nullptr)
        ignored->push_back("Bluetooth device " + port.address + ": no free COM number");
      continue;
    }
    PortMapEntry entry{
        n,
        device,
        unpinned_.contains(port.address) ? "not pinned" : "ports/COM" + std::to_string(n),
        {},
        port.connected};
    entry.label =
        (port.alias.empty() ? std::string() : port.alias + " ") + "(" + port.address + ")";
    entries.push_back(entry);
  }
}

int PortMap::NumberFor(const std::string& address, const std::vector<PortMapEntry>& entries) const {
  std::set<int> busy;
  for (const auto& e : entries) busy.insert(e.number);
  if (auto it = unpinned_.find(address); it != unpinned_.end()) {
    if (!busy.contains(it->second)) return it->second;
    unpinned_.erase(it);
  }
  // No settings folder (no home): nowhere to pin, and never a folder at the root.
  const PinResult pin = configDir_.empty() ? PinResult{0, ENOENT, {}}
                                           : PinDevice(configDir_ + "/ports", address, busy);
  if (pin.number != 0) return pin.number;
  // No pin: a number for this run, from the same count-down, so the user still gets a port.
  for (const auto& [a, n] : unpinned_) busy.insert(n);
  int n = MAX_PORT;
  while (n >= 1 && busy.contains(n)) --n;
  if (n < 1) return 0;
  unpinned_[address] = n;
  if (!pinFailureTold_ && say_) {
    say_("cannot keep the COM number of Bluetooth device " + address + " in " + configDir_ +
         "/ports (" + (pin.refusal.empty() ? std::strerror(pin.error) : pin.refusal) +
         "): it is COM" + std::to_string(n) +
         " for now and may change; make that folder "
         "writable, or pin it by hand with ln -s bluetooth:" +
         address + " " + configDir_ + "/ports/COM" + std::to_string(n));
  }
  pinFailureTold_ = true;
  return n;
}

void PortMap::AddKernelPorts(std::vector<PortMapEntry>& entries) const {
  struct Candidate {
    bool overflow;  // beyond its family's block of 32, where another family's ports live
    std::string name;
    int number;
  };
  std::vector<Candidate> candidates;
  const std::string classFolder = sysRoot_ + "/class/tty";
  DIR* classDir = ::opendir(classFolder.c_str());
  if (classDir == nullptr) return;
  // Names are looked up relative to the open folders: one probe a second walks every tty.
  const int classFd = ::dirfd(classDir);
  while (const dirent* e = ::readdir(classDir)) {
    const std::string name = e->d_name;
    const Family* family = nullptr;
    for (const Family& f : kFamilies) {
      if (StartsWith(name, f.prefix)) {
        family = &f;
        break;
      }
    }
    if (family == nullptr) continue;
    const long k = ParseIndex(name.c_str() + std::strlen(family->prefix));
    const long n = family->firstPort + k;
    if (k < 0 || n > MAX_PORT) continue;
    struct stat st;
    // The link alone tells: the kernel makes it only for a tty with a parent device.
    if (family->needsParent &&
        ::fstatat(classFd, (name + "/device").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (family->firstPort == 1 && ReadAttribute(classFolder + "/" + name + "/type") == "0") {
      continue;  // a legacy 8250 slot with no UART behind it
    }
    const bool overflow = family->firstPort != kLastBlockStart && k >= kBlockSize;
    candidates.push_back({overflow, name, static_cast<int>(n)});
  }
  ::closedir(classDir);
  if (candidates.empty()) return;
  // One pass over /dev instead of one look-up per device keeps the probe cheap on a machine
  // with hundreds of adapters.
  std::unordered_set<std::string> nodes;
  ForEachName(devRoot_, [&nodes](const std::string& name) { nodes.insert(name); });
  std::erase_if(candidates, [&nodes](const Candidate& c) { return !nodes.contains(c.name); });
  // A device in its own family's block keeps its number against one that spilled over from
  // the block below; among spilled ones the name decides, so the answer never depends on
  // directory order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.overflow != b.overflow ? !a.overflow : a.name < b.name;
  });
  for (const auto& c : candidates) {
    const bool taken = std::any_of(entries.begin(), entries.end(),
                                   [&c](const PortMapEntry& e) { return e.number == c.number; });
    if (!taken) entries.push_back({c.number, devRoot_ + "/" + c.name, c.name, {}, false});
  }
}

std::vector<PortMapEntry> PortMap::Build(std::vector<std::string>* ignored) const {
  std::vector<PortMapEntry> entries;
  AddLinkedPorts(entries, ignored);  // first, so that a pinned number wins over the automatic one
  AddKernelPorts(entries);
  AddBluetoothPorts(entries, ignored);  // last: a new device takes a number nothing else uses
  std::sort(entries.begin(), entries.end(),
            [](const PortMapEntry& a, const PortMapEntry& b) { return a.number < b.number; });
  return entries;
}

std::vector<PortMapEntry> PortMap::Entries() const {
  std::vector<PortMapEntry> entries = Build(nullptr);
  labels_.clear();
  for (const auto& e : entries) {
    if (!e.label.empty()) labels_[e.number] = LabelOf(e);
  }
  return entries;
}

std::string PortMap::PinnedAddress(const std::string& devicePath) const {
  if (!StartsWith(devicePath, "//./") && !StartsWith(devicePath, "\\\\.\\")) return {};
  const int n = PortNumberOfName(devicePath.substr(4));
  if (n == 0) return {};
  for (const auto& pin : ReadPortsFolder(configDir_ + "/ports").pins) {
    if (pin.number == n) return pin.address;
  }
  for (const auto& [address, number] : unpinned_) {
    if (number == n) return address;
  }
  return {};
}

std::map<int, std::string> PortMap::PortLabels() const {
  return labels_;
}

std::string PortMap::LabelOf(const PortMapEntry& entry) {
  std::string text = "COM" + std::to_string(entry.number);
  if (entry.label.empty()) return text;
  return text + " " + entry.label + (entry.connected ? " connected" : "");
}

void PortMap::SetBluetooth(const BluetoothPortSource* source, Say say) {
  bluetooth_ = source;
  say_ = std::move(say);
}

std::uint32_t PortMap::QueryDosDevice(char* buffer, std::uint32_t capacity) {
  std::string list;
  for (const auto& e : Entries()) {
    list += "COM" + std::to_string(e.number);
    list.push_back('\0');
  }
  list.push_back('\0');
  if (buffer == nullptr || list.size() > capacity) return 0;
  std::memcpy(buffer, list.data(), list.size());
  return static_cast<std::uint32_t>(list.size());
}

std::string PortMap::Resolve(const std::string& devicePath) const {
  std::string name;
  if (StartsWith(devicePath, "//./") || StartsWith(devicePath, "\\\\.\\")) {
    name = devicePath.substr(4);
  } else {
    return {};
  }
  const int n = PortNumberOfName(name);
  if (n == 0) return {};
  for (const auto& e : Entries()) {
    if (e.number == n) return e.device;
  }
  return {};
}

std::string PortMap::Listing() const {
  std::vector<std::string> ignored;
  std::string text;
  for (const auto& e : Build(&ignored)) {
    if (!e.label.empty()) {
      text += LabelOf(PortMapEntry{e.number, e.device, e.origin, e.label, false}) +
              "  Bluetooth, " + (e.connected ? "connected" : "not connected") + "  (" + e.origin +
              ")\n";
      continue;
    }
    text += "COM" + std::to_string(e.number) + "  " + e.device + "  (" + e.origin + ")  " +
            DescribeDeviceAccess(e.device) + "\n";
  }
  if (text.empty()) text = "no COM ports found\n";
  if (bluetooth_ != nullptr) {
    for (const auto& line : bluetooth_->AdapterLines()) text += line + "\n";
  }
  // A pinned scanner that does not show up is the usual question: say why.
  for (const auto& line : ignored) text += "ignored " + line + "\n";
  return text;
}

}  // namespace tolvane
