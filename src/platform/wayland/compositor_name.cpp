/*
 * Both functions connect to the Unix socket at a path and close it without sending anything: one
 * turns the peer's process id into a name through /proc, the other tells only whether the
 * connection succeeds.
 */
#include "platform/wayland/compositor_name.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tolvane {

std::string CompositorName(const std::string& socketPath) {
  sockaddr_un address{};
  // The closing NUL must fit too: of Linux's 108 bytes, a path may use 107.
  if (socketPath.size() >= sizeof address.sun_path) return {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  ucred peer{};
  socklen_t size = sizeof peer;
  // A peer outside this process's pid namespace shows as pid 0, which has no /proc entry.
  const bool known = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
  close(fd);
  if (!known) return {};
  std::string name;
  // If comm cannot be opened, name stays empty.
  std::getline(std::ifstream("/proc/" + std::to_string(peer.pid) + "/comm"), name);
  return name;
}

bool CompositorListens(const std::string& socketPath, std::string* why) {
  sockaddr_un address{};
  if (socketPath.size() >= sizeof address.sun_path) {
    *why = "the socket's path is too long";
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // A full backlog (EAGAIN) still means someone listens.
  const bool listens =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
  // Read before close, which may overwrite errno.
  if (!listens) *why = std::strerror(errno);
  close(fd);
  return listens;
}

}  // namespace tolvane
