/*
 * Opens a pseudo-terminal master, prepares its slave side and hands both out through Pty. The
 * struct is filled in only once each step has succeeded, so a failed call leaves it untouched and
 * nothing open.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::scanner {

bool OpenRawPty(Pty& pty, std::string& error) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling one.
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  char name[128] = {};
  termios tio{};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    // The text is built before close(), which may overwrite errno.
    error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Termios calls on the master act on the slave's settings.
  if (::tcgetattr(fd, &tio) != 0) {
    error = std::string("tcgetattr: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::cfmakeraw(&tio);
  ::cfsetspeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = std::string("tcsetattr: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  pty.master = fd;
  pty.slavePath = name;
  return true;
}

void ClosePty(Pty& pty) {
  if (pty.master >= 0) ::close(pty.master);
  // Makes a second call do nothing.
  pty.master = -1;
}

}  // namespace tolvane::scanner
