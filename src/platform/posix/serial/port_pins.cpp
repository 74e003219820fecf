/*
 * Keeps the link between a COM number and a Bluetooth address as a symbolic link in one folder.
 * ReadPortsFolder walks that folder and yields both the numbers in use and the pins that count;
 * PinDevice starts from this result and claims a free number by creating a link. Nothing is locked
 * between the two steps, so the file system settles a race: a name can be created once, and the
 * loser reads the winner's link.
 */
#include "platform/posix/serial/port_pins.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/posix/serial/port_map.h"

namespace tolvane {
namespace {

constexpr char kPinPrefix[] = "bluetooth:";

}  // namespace

std::string ReadLinkText(int folderFd, const std::string& name) {
  char text[PATH_MAX];
  // readlinkat() adds no terminating NUL, so the returned length alone bounds the text. An entry
  // that is not a link fails here and gives an empty string.
  const ssize_t n = ::readlinkat(folderFd, name.c_str(), text, sizeof text - 1);
  if (n < 0) return {};
  return std::string(text, static_cast<std::size_t>(n));
}

void ForEachEntry(const TrustedFolder& folder, const std::function<void(const std::string&)>& fn) {
  // closedir() also closes the descriptor given to fdopendir(), so the listing gets its own and
  // folder.fd stays usable, during the callbacks too.
  const int listFd = ::openat(folder.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    fn(std::string(e->d_name));
  }
  ::closedir(dir);
}

std::string CanonicalAddress(const std::string& text) {
  if (text.size() != 17) return {};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Indexes 2, 5, 8, 11 and 14 hold separators, the other twelve hex digits: "aa-bb_cc:dd:ee:0f"
    // becomes "AA:BB:CC:DD:EE:0F".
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

PortsFolder ReadPortsFolder(const std::string& folder, std::string* refusal) {
  PortsFolder result;
  TrustedFolder ports;
  TrustError error;
  if (!OpenTrustedFolder(folder, false, &ports, &error)) {
    if (refusal != nullptr) *refusal = error.refusal;
    return result;
  }
  ForEachEntry(ports, [&](const std::string& name) {
    const int n = PortMap::PortNumberOfName(name);
    if (n == 0) return;
    // Counted before the owner and address checks, so an entry that is no valid pin still blocks
    // its number.
    result.taken.insert(n);
    // A pin someone else put there is not the user's choice of device.
    struct stat st;
    // The owner that matters is the link's own; following it would fail, as its target names no
    // file.
    if (::fstatat(ports.fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !OwnerTrusted(st)) {
      return;
    }
    const std::string address = PinAddress(ReadLinkText(ports.fd.Get(), name));
    if (!address.empty()) result.pins.push_back({n, address, name});
  });
  return result;
}

PinResult PinDevice(const std::string& folder, const std::string& address, std::set<int> busy) {
  std::string refusal;
  const PortsFolder existing = ReadPortsFolder(folder, &refusal);
  if (!refusal.empty()) return {0, EACCES, refusal};
  for (const BluetoothPin& pin : existing.pins) {
    // An exact comparison, so the caller must pass the address in the form CanonicalAddress
    // returns.
    if (pin.address == address) return {pin.number, 0, {}};  // pinned since the caller looked
  }
  busy.insert(existing.taken.begin(), existing.taken.end());
  TrustedFolder ports;
  TrustError error;
  if (!OpenTrustedFolder(folder, /*create=*/true, &ports, &error))
    return {0, error.err, error.refusal};
  const std::string target = kPinPrefix + address;
  for (int n = PortMap::MAX_PORT; n >= 1; --n) {
    if (busy.contains(n)) continue;
    const std::string name = "COM" + std::to_string(n);
    if (::symlinkat(target.c_str(), ports.fd.Get(), name.c_str()) == 0) return {n, 0, {}};
    // Only a name already in use is worth a lower number; other errors end the search.
    if (errno != EEXIST) return {0, errno, {}};
    // Another process was first with this name: its pin stands.
    if (PinAddress(ReadLinkText(ports.fd.Get(), name)) == address) return {n, 0, {}};
  }
  return {0, ENOSPC, {}};
}

}  // namespace tolvane
