#include "platform/posix/files/posix_exe_path.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tolvane {

int PosixExePath::ModuleFileName(char* buffer, int size) {
  if (size <= 0) return 0;
  char full[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", full, sizeof full);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof full)) {
    buffer[0] = '\0';
    return 0;
  }
  // As Windows does with a path that does not fit: cut it and still terminate it.
  const int copied = static_cast<int>(n) < size ? static_cast<int>(n) : size - 1;
  std::memcpy(buffer, full, static_cast<std::size_t>(copied));
  buffer[copied] = '\0';
  return copied;
}

std::string PosixExePath::GetUserConfigHome() {
  // The XDG rules: a relative XDG_CONFIG_HOME is invalid and ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  // A service or a sudo/su session may come without HOME; the account still has a home.
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::string(found->pw_dir) + "/.config";
  return {};
}

}  // namespace tolvane
