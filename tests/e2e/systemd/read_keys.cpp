// Runs inside the systemd VM as root: waits for the program's virtual keyboard to appear,
// reads its event node as a compositor would, and prints what a US-layout reader received up
// to the first Enter. It touches READY_FILE once it reads, so that the barcode is sent only
// then, and stops reading at the first Enter released (or after SECONDS in all).
//   tolvane_vm_read_keys DEVICE_NAME READY_FILE SECONDS
// Prints "KEYS <text>" (Enter as \r) and "DROPPED <n>"; exit 0 when an Enter came.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "uinput/event_reader.h"

namespace {

double Now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The event node of the input device called `name`, or "" while there is none.
std::string FindNode(const std::string& name) {
  DIR* dir = ::opendir("/dev/input");
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.rfind("event", 0) != 0) continue;
    const std::string node = "/dev/input/" + entry;
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char got[256] = {};
    const bool named = ::ioctl(fd, EVIOCGNAME(sizeof got - 1), got) >= 0 && name == got;
    ::close(fd);
    if (named) {
      found = node;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string Visible(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tolvane_vm_read_keys DEVICE_NAME READY_FILE SECONDS\n");
    return 2;
  }
  const std::string name = argv[1];
  const double deadline = Now() + std::atof(argv[3]);
  std::string node;
  while ((node = FindNode(name)).empty()) {
    if (Now() > deadline) {
      std::printf("KEYS (no input device named \"%s\")\n", name.c_str());
      return 1;
    }
    ::usleep(50000);
  }
  tolvane::vmtest::EventReader reader;
  std::string error;
  if (!reader.Start(node, &error)) {
    std::printf("KEYS (%s)\n", error.c_str());
    return 1;
  }
  if (FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);
  std::printf("NODE %s\n", node.c_str());
  std::fflush(stdout);
  const double left = deadline - Now();
  reader.WaitForKeyUp(KEY_ENTER, left > 0 ? left : 0);
  int dropped = 0;
  const std::string text = tolvane::vmtest::DecodeUs(reader.Stop(), &dropped);
  std::printf("KEYS %s\nDROPPED %d\n", Visible(text).c_str(), dropped);
  return text.find('\r') != std::string::npos ? 0 : 1;
}
