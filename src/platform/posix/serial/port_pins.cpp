#include "platform/posix/serial/port_pins.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/posix/serial/port_map.h"

namespace tolvane {
namespace {

constexpr char kPinPrefix[] = "bluetooth:";

std::string ReadLinkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
  if (n < 0) return {};
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

std::string CanonicalAddress(const std::string& text) {
  if (text.size() != 17) return {};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':' && c != '_' && c != '-') return {};
      out.push_back(':');
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string PinAddress(const std::string& linkText) {
  const std::size_t n = sizeof kPinPrefix - 1;
  if (linkText.size() <= n) return {};
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(linkText[i])) != kPinPrefix[i]) return {};
  }
  const std::string address = linkText.substr(n);
  // Only colons: the form the README shows, and the one this program writes.
  if (address.find_first_of("_-") != std::string::npos) return {};
  return CanonicalAddress(address);
}

PortsFolder ReadPortsFolder(const std::string& folder) {
  PortsFolder result;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return result;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const int n = PortMap::PortNumberOfName(name);
    if (n == 0) continue;
    result.taken.insert(n);
    const std::string address = PinAddress(ReadLinkText(folder + "/" + name));
    if (!address.empty()) result.pins.push_back({n, address, name});
  }
  ::closedir(dir);
  return result;
}

PinResult PinDevice(const std::string& folder, const std::string& address, std::set<int> busy) {
  const PortsFolder existing = ReadPortsFolder(folder);
  for (const BluetoothPin& pin : existing.pins) {
    if (pin.address == address) return {pin.number, 0};  // pinned since the caller looked
  }
  busy.insert(existing.taken.begin(), existing.taken.end());
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return {0, errno};
  const std::string target = kPinPrefix + address;
  for (int n = PortMap::MAX_PORT; n >= 1; --n) {
    if (busy.contains(n)) continue;
    const std::string link = folder + "/COM" + std::to_string(n);
    if (::symlink(target.c_str(), link.c_str()) == 0) return {n, 0};
    if (errno != EEXIST) return {0, errno};
    // Another process was first with this name: its pin stands.
    if (PinAddress(ReadLinkText(link)) == address) return {n, 0};
  }
  return {0, ENOSPC};
}

}  // namespace tolvane
