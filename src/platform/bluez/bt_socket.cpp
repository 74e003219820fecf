/*
 * Parses a printed Bluetooth address into the kernel's reversed byte order.
 */
#include "platform/bluez/bt_socket.h"

#include "platform/posix/serial/port_pins.h"

namespace tolvane::bt {

bool ParseAddress(const std::string& text, Address& out) {
  const std::string canonical = CanonicalAddress(text);
  if (canonical.empty()) return false;
  for (int i = 0; i < 6; ++i) {
    // Each byte spans three characters: i = 1 reads "BB" at position 3 into b[4].
    out.b[5 - i] = static_cast<std::uint8_t>(
        std::stoul(canonical.substr(static_cast<std::size_t>(i) * 3, 2), nullptr, 16));
  }
  return true;
}

}  // namespace tolvane::bt
