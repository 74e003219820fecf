// The reading side of the VM tests: what a program reading the virtual keyboard's event node
// receives, gathered by a thread that reads as fast as it is scheduled.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::vmtest {

struct InputEvent {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  bool operator==(const InputEvent&) const = default;
};

std::string Describe(const InputEvent& e);

class EventReader {
 public:
  ~EventReader();
  // Opens `node` and starts reading. false with *error set otherwise.
  bool Start(const std::string& node, std::string* error);
  // Stops reading and hands over everything read since Start.
  std::vector<InputEvent> Stop();
  // Waits until the last key released is `code` (a whole barcode ends with Enter), for at most
  // `seconds`; false on time-out.
  bool WaitForKeyUp(int code, double seconds) const;
  // Kernel times (seconds) of the first and last key event read; 0 when none.
  double FirstKeyTime() const { return firstKey_; }
  double LastKeyTime() const { return lastKey_; }

 private:
  void Run();

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<InputEvent> events_;
  double firstKey_ = 0;
  double lastKey_ = 0;
  std::atomic<int> lastKeyUp_{-1};
};

// What a reader with the US layout would make of key presses: the characters typed (Return as
// '\r'), with Shift applied. Keys it does not know become '?'. *dropped counts SYN_DROPPED
// reports, the kernel's sign that the reader's buffer overflowed and events were lost.
std::string DecodeUs(const std::vector<InputEvent>& events, int* dropped);

}  // namespace tolvane::vmtest
