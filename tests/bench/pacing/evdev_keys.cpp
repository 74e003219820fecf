// The receiving side of the uinput pacing figures, run inside the VM: waits for the program's
// virtual keyboard to appear, reads its event node as a compositor would, and prints each key
// event with the kernel's timestamp until the suffix Enter is released.
//   pacing_evdev_keys DEVICE_NAME OUT_FILE READY_FILE
// Lines: "KEY <ms> <evdev code> <value>". READY_FILE is created once the node is open, so that
// the scan starts only when nothing can be missed. Gives up after 60 s without the Enter.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// The event node whose device has this name, opened; -1 while there is none.
int OpenByName(const std::string& name) {
  DIR* dir = opendir("/dev/input");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "event", 5) != 0) continue;
    const std::string node = std::string("/dev/input/") + e->d_name;
    const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char got[256] = {};
    if (ioctl(fd, EVIOCGNAME(sizeof got - 1), got) >= 0 && name == got) {
      found = fd;
      break;
    }
    close(fd);
  }
  closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pacing_evdev_keys DEVICE_NAME OUT_FILE READY_FILE\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int fd = -1;
  while ((fd = OpenByName(argv[1])) < 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "pacing_evdev_keys: no device named \"%s\"\n", argv[1]);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The clock the typist's pauses are measured against, not the wall clock.
  int clock = CLOCK_MONOTONIC;
  ioctl(fd, EVIOCSCLOCKID, &clock);
  // Kept in memory while the keys come: writing would compete with the typist.
  std::vector<input_event> keys;
  keys.reserve(1 << 16);
  if (FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);
  bool enterUp = false;
  while (!enterUp && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    input_event buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      std::fprintf(stderr, "pacing_evdev_keys: read: %s\n", std::strerror(errno));
      return 1;
    }
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
      if (buffer[i].type == EV_SYN && buffer[i].code == SYN_DROPPED)
        std::fprintf(stderr, "pacing_evdev_keys: the reader's buffer overflowed\n");
      if (buffer[i].type != EV_KEY) continue;
      keys.push_back(buffer[i]);
      if (buffer[i].code == KEY_ENTER && buffer[i].value == 0) enterUp = true;
    }
  }
  close(fd);
  FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "pacing_evdev_keys: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  for (const input_event& e : keys) {
    std::fprintf(out, "KEY %.3f %u %d\n",
                 static_cast<double>(e.input_event_sec) * 1000.0 +
                     static_cast<double>(e.input_event_usec) / 1000.0,
                 e.code, e.value);
  }
  std::fclose(out);
  if (!enterUp) std::fprintf(stderr, "pacing_evdev_keys: no Enter within 60 s\n");
  return enterUp ? 0 : 1;
}
