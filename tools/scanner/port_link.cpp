/*
 * Publishes a terminal under a COM name as a symbolic link and withdraws it again. CreatePortLink
 * first clears the way by scanning the folder for clashing names, then leaves the final decision
 * to symlink(), which is atomic. RemovePortLink needs the same link path and target that were used
 * for the creation.
 */
#include "port_link.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tolvane::scanner {
namespace fs = std::filesystem;
namespace {

// symlink_status and read_symlink look at the link itself, while stat() follows it. Only ENOENT
// counts as gone; with another error, such as a denied access, the link is kept.
bool IsStaleTerminalLink(const fs::path& entry) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(entry, ec))) return false;
  const fs::path target = fs::read_symlink(entry, ec);
  if (ec || target.string().rfind("/dev/pts/", 0) != 0) return false;
  struct stat info {};
  return ::stat(entry.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

LinkOutcome CreatePortLink(const std::string& portsDir, int port, const std::string& target) {
  LinkOutcome outcome;
  const std::string name = "COM" + std::to_string(port);
  outcome.linkPath = (fs::path(portsDir) / name).string();
  std::error_code ec;
  fs::create_directories(portsDir, ec);
  if (ec) {
    outcome.message = "cannot create " + portsDir + ": " + ec.message();
    return outcome;
  }
  bool replaced = false;
  for (const auto& entry : fs::directory_iterator(portsDir, ec)) {
    const std::string entryName = entry.path().filename().string();
    // Whole names are compared, so for port 5 "com5" clashes and "COM50" does not. The scan goes
    // on after a removal, since several spellings can exist side by side.
    if (::strcasecmp(entryName.c_str(), name.c_str()) != 0) continue;
    if (!IsStaleTerminalLink(entry.path())) {
      std::error_code readEc;
      // Fails for an entry that is no symbolic link; the message then leaves out the target.
      const fs::path points = fs::read_symlink(entry.path(), readEc);
      outcome.message = entry.path().string() + " already exists" +
                        (readEc ? std::string() : " (-> " + points.string() + ")") +
                        "; choose another --port or remove it";
      return outcome;
    }
    fs::remove(entry.path(), ec);
    if (ec) {
      outcome.message = "cannot remove the stale " + entry.path().string() + ": " + ec.message();
      return outcome;
    }
    replaced = true;
  }
  // A folder that cannot be opened gives an empty loop, so its error surfaces only here.
  if (ec) {
    outcome.message = "cannot read " + portsDir + ": " + ec.message();
    return outcome;
  }
  // symlink() never replaces: if another process took the name since the scan, we fail here.
  if (::symlink(target.c_str(), outcome.linkPath.c_str()) != 0) {
    outcome.message = "cannot create " + outcome.linkPath + ": " + std::strerror(errno);
    return outcome;
  }
  outcome.ok = true;
  if (replaced) outcome.message = "replaced a stale link left by an earlier run";
  return outcome;
}

bool RemovePortLink(const std::string& linkPath, const std::string& target) {
  std::error_code ec;
  const fs::path points = fs::read_symlink(linkPath, ec);
  if (ec || points.string() != target) return false;
  return ::unlink(linkPath.c_str()) == 0;
}

}  // namespace tolvane::scanner
