// Virtual time shared by every sim back-end: nothing here sleeps for real, so whole
// scenarios of bytes, ticks, pauses and typing run deterministically and fast.
#pragma once

#include <cstdint>

namespace tolvane::sim {

class VirtualClock {
 public:
  std::uint64_t NowUs() const { return nowUs_; }
  double NowMs() const { return static_cast<double>(nowUs_) / 1000.0; }
  void AdvanceUs(std::uint64_t us) { nowUs_ += us; }
  void AdvanceMs(std::uint32_t ms) { nowUs_ += static_cast<std::uint64_t>(ms) * 1000; }
  void AdvanceTo(std::uint64_t us) {
    if (us > nowUs_) nowUs_ = us;
  }

 private:
  std::uint64_t nowUs_ = 0;
};

}  // namespace tolvane::sim
