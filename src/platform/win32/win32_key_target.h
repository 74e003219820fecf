// Whether keys sent now would reach a window of the user's. Windows drops keys without a word
// when a desktop other than the program's own takes input (the lock screen, a UAC prompt,
// Ctrl+Alt+Del) and when the
// window in front runs at a higher integrity level than the sender (an elevated program), so
// both are looked at before a barcode: cheap local calls, no wait on another process.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keyboard_api.h"

namespace tolvane {

struct Win32KeyboardCalls;

class Win32KeyTarget {
 public:
  // `calls` must outlive this.
  explicit Win32KeyTarget(const Win32KeyboardCalls& calls) : calls_(calls) {}

  // Open, or closed with the reason and the fix.
  TypingGate Check();

 private:
  TypingGate InputDesktop();
  TypingGate ForegroundLevel();
  // This program's level, read once; a normally started program's when it cannot be read.
  std::uint32_t OwnLevel();

  const Win32KeyboardCalls& calls_;
  std::optional<std::uint32_t> ownLevel_;
};

}  // namespace tolvane
