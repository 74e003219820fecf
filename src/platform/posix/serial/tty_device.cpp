/*
 * Opens a path only when it leads to a tty. OpenTtyOnly takes a handle that does not yet open the
 * device, lets IsTtyDevice judge its device number, then opens the same inode for real. Failures
 * return -1 with errno set after the last close(), which could overwrite it.
 */
#include "platform/posix/serial/tty_device.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tolvane {
namespace {

constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

}  // namespace

bool IsTtyDevice(const struct stat& st, const std::string& sysRoot) {
  if (!S_ISCHR(st.st_mode)) return false;
  const unsigned maj = major(st.st_rdev);
  // Accepted by number alone, without needing a sysfs entry.
  if (maj >= kFirstPtyMajor && maj <= kLastPtyMajor) return true;
  const std::string link = sysRoot + "/dev/char/" + std::to_string(maj) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string subsystem(target, static_cast<std::size_t>(n));
  const auto cut = subsystem.rfind('/');
  // A target like "../../class/tty" passes; one ending in "tty" outside a class directory does
  // not.
  return subsystem.substr(cut == std::string::npos ? 0 : cut + 1) == "tty" &&
         subsystem.find("/class/") != std::string::npos;
}

int OpenTtyOnly(const std::string& path, int flags, const std::string& sysRoot) {
  // O_PATH refers to the inode without calling the driver's open.
  const int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) return -1;
  struct stat before;
  if (::fstat(probe, &before) != 0) {
    const int saved = errno;
    ::close(probe);
    errno = saved;
    return -1;
  }
  if (!IsTtyDevice(before, sysRoot)) {
    ::close(probe);
    errno = ENOTTY;
    return -1;
  }
  // The same inode the check saw, whatever the path leads to by now.
  const std::string again = "/proc/self/fd/" + std::to_string(probe);
  // The probe must stay open until here, since this path exists only through it.
  const int fd = ::open(again.c_str(), flags);
  const int saved = errno;
  ::close(probe);
  if (fd < 0) {
    errno = saved;
    return -1;
  }
  struct stat after;
  if (::fstat(fd, &after) != 0 || after.st_rdev != before.st_rdev) {
    ::close(fd);
    errno = ENOTTY;
    return -1;
  }
  return fd;
}

}  // namespace tolvane
