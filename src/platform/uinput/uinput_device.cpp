#include "platform/uinput/uinput_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane {
namespace {

// devtmpfs makes the node as the device is added, so this is ample; it only bounds the
// wait when something is badly wrong (evdev missing).
constexpr int kEventNodeWaitMs = 1000;
constexpr int kEventNodePollMs = 5;

std::string ErrnoText(int err) {
  return std::generic_category().message(err);
}

const char* const kModuleAdvice =
    "The kernel's uinput module is not loaded: load it with \"sudo modprobe uinput\", and "
    "at every boot with \"echo uinput | sudo tee /etc/modules-load.d/uinput.conf\".";

// Never the input group: its members can read every keyboard of the machine.
const char* const kAccessAdvice =
    "To let your user type through it: the udev rule shipped with Tolvane "
    "(99-tolvane-uinput.rules) must be in /usr/lib/udev/rules.d/ (the package puts it there) "
    "or /etc/udev/rules.d/ (copy it there from a source tree, and make its group with \"sudo "
    "groupadd --system tolvane-uinput\"); reload it with \"sudo udevadm control "
    "--reload-rules && sudo udevadm trigger /dev/uinput\". It gives /dev/uinput to the user at "
    "the local seat; an account with no seat (a service or kiosk account) needs the group "
    "tolvane-uinput, which grants /dev/uinput and nothing else: \"sudo usermod -aG "
    "tolvane-uinput $USER\", then log in again.";

void PauseUs(std::uint32_t us) {
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

std::string FirstEventEntry(const std::string& dir) {
  std::string found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "event", 5) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string DescribeUinputOpenError(const std::string& path, int err) {
  std::string text = "Cannot open " + path + " for writing (" + ErrnoText(err) + "). ";
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      text += kModuleAdvice;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      text += kAccessAdvice;
      break;
    default:
      text += "Keystrokes cannot be sent through uinput.";
      break;
  }
  return text;
}

UinputDevice::UinputDevice(UinputOptions options) : options_(std::move(options)) {}

UinputDevice::~UinputDevice() {
  Destroy();
}

bool UinputDevice::Create(const std::vector<int>& keyCodes, std::string* error) {
  Destroy();
  fd_ = open(options_.devicePath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = DescribeUinputOpenError(options_.devicePath, errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    *error = options_.devicePath + ": " + what + " (" + ErrnoText(errno) + ")";
    Destroy();
    return false;
  };
  if (ioctl(fd_, UI_SET_EVBIT, EV_KEY) < 0) {
    return fail("not a uinput device");
  }
  // No EV_REP: a key held through a long pause must not be repeated by the kernel.
  for (int code : keyCodes) {
    if (code > 0 && code < KEY_CNT && ioctl(fd_, UI_SET_KEYBIT, code) < 0) {
      return fail("cannot declare key " + std::to_string(code));
    }
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x746f;   // "to"
  setup.id.product = 0x6c76;  // "lv"
  setup.id.version = 1;
  std::snprintf(setup.name, sizeof setup.name, "%s", options_.deviceName.c_str());
  if (ioctl(fd_, UI_DEV_SETUP, &setup) < 0) {
    return fail("cannot describe the virtual keyboard (Linux 4.5 or later is needed)");
  }
  if (ioctl(fd_, UI_DEV_CREATE) < 0) {
    return fail("cannot create the virtual keyboard");
  }
  created_ = true;
  if (!FindEventNode(error)) {
    Destroy();
    return false;
  }
  // A wait, paid once per device: at start, before the loop runs; on the loop only when a
  // portal that failed hands over to uinput under --output=auto, where the barcode that found
  // the portal gone would otherwise be typed into a device no reader has opened yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(options_.settleMs));
  return true;
}

bool UinputDevice::FindEventNode(std::string* error) {
  char name[64] = {};
  if (ioctl(fd_, UI_GET_SYSNAME(sizeof name - 1), name) < 0) {
    *error = options_.devicePath + ": cannot learn the virtual keyboard's name (" +
             ErrnoText(errno) + "; Linux 3.15 or later is needed)";
    return false;
  }
  sysName_ = name;
  const std::string sysDir = "/sys/class/input/" + sysName_;
  for (int waited = 0; waited <= kEventNodeWaitMs; waited += kEventNodePollMs) {
    const std::string entry = FirstEventEntry(sysDir);
    if (!entry.empty() && access(("/dev/input/" + entry).c_str(), F_OK) == 0) {
      eventNode_ = "/dev/input/" + entry;
      return true;
    }
    // udev makes the node a few milliseconds after UI_DEV_CREATE; paid with the settle above,
    // once per device and at most kEventNodeWaitMs.
    std::this_thread::sleep_for(std::chrono::milliseconds(kEventNodePollMs));
  }
  *error = "The virtual keyboard " + sysName_ +
           " got no event node under /dev/input, so no program can read its keys "
           "(is the kernel's evdev module loaded? \"sudo modprobe evdev\")";
  return false;
}

bool UinputDevice::SendKey(int evdevCode, bool down) {
  if (fd_ < 0 || !created_) return false;
  input_event events[2] = {};
  events[0].type = EV_KEY;
  events[0].code = static_cast<std::uint16_t>(evdevCode);
  events[0].value = down ? 1 : 0;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  ssize_t written;
  do {
    written = write(fd_, events, sizeof events);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(sizeof events)) {
    if (!toldWriteFailure_) {
      std::fprintf(stderr, "tolvane: a key event to %s failed (%s)\n", options_.devicePath.c_str(),
                   written < 0 ? ErrnoText(errno).c_str() : "short write");
      toldWriteFailure_ = true;
    }
    return false;
  }
  if (options_.paceUs > 0) PauseUs(options_.paceUs);
  return true;
}

void UinputDevice::Destroy() {
  if (fd_ < 0) return;
  if (created_) ioctl(fd_, UI_DEV_DESTROY);
  close(fd_);
  fd_ = -1;
  created_ = false;
  eventNode_.clear();
  sysName_.clear();
}

}  // namespace tolvane
