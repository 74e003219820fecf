/*
 * Turns a failed open of a serial device into advice the user can act on. The errno is first
 * sorted into a kind, and the kind picks the path: a refusal compares the device's mode and group
 * with the user's groups, while a busy device starts a search through the open descriptors under
 * /proc. Gathering is kept apart from wording, so the two fix functions work from the facts or
 * holders passed to them. Nothing is cached between calls.
 */
#include "platform/posix/serial/port_access.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tolvane {
namespace {

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// Copies the name out, because getpwuid() returns storage that its next call may overwrite. Empty
// when the real user ID has no passwd entry.
std::string UserName() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return {};
}

// Taken from the passwd entry rather than the process, whose own group can differ, for example
// after newgrp.
gid_t PrimaryGroup() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_gid;
  return getgid();
}

bool ProcessHasGroup(gid_t gid) {
  if (getegid() == gid || getgid() == gid) return true;
  // A size of 0 only asks for the count. The list need not include the effective group, hence the
  // test above.
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// The name and members of group gid in an /etc/group file; false when it is not there.
bool ReadGroupFile(const std::string& path, gid_t gid, std::string& name,
                   std::vector<std::string>& members) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ':')) fields.push_back(field);
    // The form is name:password:ID:members. "dialout:x:20:" splits into three fields, since
    // getline yields nothing after the last colon, so a group without members still passes.
    if (fields.size() < 3) continue;
    char* end = nullptr;
    const unsigned long id = std::strtoul(fields[2].c_str(), &end, 10);
    if (end == fields[2].c_str() || *end != '\0' || id != gid) continue;
    name = fields[0];
    if (fields.size() > 3) {
      std::stringstream list(fields[3]);
      std::string member;
      while (std::getline(list, member, ',')) members.push_back(member);
    }
    return true;
  }
  return false;
}

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  // The links under /proc/<pid>/fd show resolved paths, so a device given through a symbolic link
  // would match none of them unresolved.
  if (realpath(path.c_str(), buffer) == nullptr) return path;
  return buffer;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

OsError OsErrorFromErrno(int err) {
  OsError e;
  e.code = err;
  e.text = ErrnoText(err);
  switch (err) {
    case 0:
      e.kind = OsErrorKind::None;
      e.text.clear();
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      e.kind = OsErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      e.kind = OsErrorKind::AccessDenied;
      break;
    case EBUSY:
      e.kind = OsErrorKind::Busy;
      break;
    default:
      e.kind = OsErrorKind::Other;
      break;
  }
  return e;
}

DeviceAccessFacts GatherDeviceAccess(const std::string& device, const std::string& etcGroup) {
  DeviceAccessFacts facts;
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return facts;
  facts.known = true;
  // Keeps the permission bits and drops the file type: 020660 becomes 0660.
  facts.mode = st.st_mode & 07777;
  facts.gid = st.st_gid;
  std::vector<std::string> members;
  // The system's group database is asked only for the name; without an entry in the file,
  // userListed can come only from the primary group.
  if (!ReadGroupFile(etcGroup, st.st_gid, facts.groupName, members)) {
    if (const group* g = getgrgid(st.st_gid)) facts.groupName = g->gr_name;
  }
  const std::string user = UserName();
  for (const auto& m : members) {
    if (!user.empty() && m == user) facts.userListed = true;
  }
  // A primary group's entry usually does not list its users as members.
  if (PrimaryGroup() == st.st_gid) facts.userListed = true;
  facts.processHas = ProcessHasGroup(st.st_gid);
  return facts;
}

std::vector<DeviceHolder> FindDeviceHolders(const std::string& device,
                                            const std::string& procRoot) {
  std::vector<DeviceHolder> holders;
  const std::string target = Canonical(device);
  DIR* proc = opendir(procRoot.c_str());
  if (proc == nullptr) return holders;
  const pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only all-digit names are processes. This one is left out so that it is never reported as the
    // holder.
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fdDir = procRoot + "/" + e->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;  // another user's process: not ours to see
    bool holds = false;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char link[PATH_MAX];
      // readlink() adds no terminating NUL, so one byte is kept free for it.
      const ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      if (target == link) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) {
      // The process may have ended by now; its name is then empty and BusyFix writes "a program".
      holders.push_back(DeviceHolder{static_cast<pid_t>(pid),
                                     ReadFirstLine(procRoot + "/" + e->d_name + "/comm")});
    }
  }
  closedir(proc);
  return holders;
}

std::string PermissionFix(const DeviceAccessFacts& facts) {
  if (!facts.known) return {};
  // Both bits are needed because the port is used in both directions: 0660 passes, 0640 does not.
  const bool groupMayUse = (facts.mode & S_IRGRP) && (facts.mode & S_IWGRP);
  if (!groupMayUse) {
    return "Only its owner may open it: a udev rule can give a group access to it (for "
           "example GROUP=\"dialout\", MODE=\"0660\")";
  }
  const std::string group = facts.groupName.empty() ? std::to_string(facts.gid) : facts.groupName;
  const std::string named = facts.groupName.empty()
                                ? "the group with ID " + group + " (it has no name here)"
                                : "the group " + group;
  // A running process keeps the groups it started with, so a later change in /etc/group reaches it
  // only through a new login.
  if (facts.userListed && !facts.processHas) {
    return "You are in " + named +
           ", which may read and write it, but this program was started "
           "before you joined it: log out and in again";
  }
  return "Members of " + named + " may read and write it: join it with \"sudo usermod -aG " +
         group + " $USER\", then log out and in again";
}

std::string BusyFix(const std::string& device, const std::vector<DeviceHolder>& holders) {
  if (!holders.empty()) {
    std::string who;
    for (const auto& h : holders) {
      if (!who.empty()) who += ", ";
      who += (h.name.empty() ? std::string("a program") : h.name) + " (process " +
             std::to_string(h.pid) + ")";
    }
    return "It is held by " + who + ": close that program";
  }
  // Without a slash, rfind() gives npos, and adding 1 wraps to 0, which keeps the whole name.
  const std::string base = device.substr(device.rfind('/') + 1);
  if (base.rfind("ttyACM", 0) == 0) {
    return "Another program holds it, usually ModemManager, which probes new ttyACM devices: "
           "wait a few seconds, or stop it with \"sudo systemctl stop ModemManager\"";
  }
  return "Another program holds it (a terminal program, or another copy of Tolvane): close it";
}

std::string DescribeSerialOpenError(const std::string& device, const OsError& error) {
  switch (error.kind) {
    case OsErrorKind::AccessDenied:
      return PermissionFix(GatherDeviceAccess(device));
    case OsErrorKind::Busy:
      return BusyFix(device, FindDeviceHolders(device));
    default:
      return {};
  }
}

std::string DescribeDeviceAccess(const std::string& device) {
  if (access(device.c_str(), R_OK | W_OK) == 0) return "you may open it";
  // Saved at once, since the calls below may overwrite errno.
  const int err = errno;
  std::string text = "you may not open it (" + ErrnoText(err) + ")";
  if (err == EACCES || err == EPERM) {
    const DeviceAccessFacts facts = GatherDeviceAccess(device);
    if (facts.known && (facts.mode & S_IRGRP) && (facts.mode & S_IWGRP)) {
      text += facts.groupName.empty() ? "; its group (ID " + std::to_string(facts.gid) + ") may"
                                      : "; the group " + facts.groupName + " may";
    }
  }
  return text;
}

}  // namespace tolvane
