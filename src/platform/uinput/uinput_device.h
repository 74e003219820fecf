// A virtual keyboard made through the kernel's uinput device: created once, kept for the
// life of the program, and fed one key event (EV_KEY + SYN_REPORT) at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

struct UinputOptions {
  std::string devicePath = "/dev/uinput";
  std::string deviceName = "Tolvane virtual keyboard";
  // Readers (the X server, the compositor) open a new input device only after udev has told
  // them about it; keys sent before that are lost. Paid once, when the device is created.
  std::uint32_t settleMs = 200;
  // Pause after every key event. Every reader of /dev/input/event* gets events through a
  // 64-event buffer of its own (32 key events, each a key and a report); written back to
  // back, a long barcode overflows it before the reader is scheduled and the kernel drops
  // keys (SYN_DROPPED). Any pause lets a reader on the same processor drain it; a reader
  // that is kept away for a while (a busy compositor, a loaded machine) can be away for up to
  // 32 pauses. 250 us tolerates about 8 ms and costs a 13-digit barcode about 8 ms, a
  // 255-character one at most about 0.3 s. 0 writes back to back.
  std::uint32_t paceUs = 250;
};

// The text that tells the user why `path` could not be opened for writing (errno `err`) and
// how to grant access. Exposed for tests.
std::string DescribeUinputOpenError(const std::string& path, int err);

class UinputDevice {
 public:
  explicit UinputDevice(UinputOptions options);
  ~UinputDevice();
  UinputDevice(const UinputDevice&) = delete;
  UinputDevice& operator=(const UinputDevice&) = delete;

  // Opens the uinput device, declares `keyCodes` (evdev codes), creates the virtual keyboard,
  // waits for its event node and lets readers attach. false with *error set otherwise.
  bool Create(const std::vector<int>& keyCodes, std::string* error);

  // One press (down) or release, followed by a report and the pacing pause. false when the
  // kernel refused it (the first failure is also told on stderr).
  bool SendKey(int evdevCode, bool down);

  // The event node readers see ("/dev/input/event5"), found through sysfs.
  const std::string& EventNode() const { return eventNode_; }
  // The kernel's name of the input device ("input7").
  const std::string& SysName() const { return sysName_; }
  const UinputOptions& Options() const { return options_; }

 private:
  bool FindEventNode(std::string* error);
  void Destroy();

  UinputOptions options_;
  int fd_ = -1;
  bool created_ = false;
  bool toldWriteFailure_ = false;
  std::string sysName_;
  std::string eventNode_;
};

}  // namespace tolvane
