/*
 * Opens an authenticated RFCOMM connection from a chosen adapter to a remote device. The channel
 * number comes first, from an SDP query, and only then is the socket made, bound, secured and
 * connected. The caller owns the returned descriptor.
 */
#include "platform/bluez/rfcomm_connect.h"

#include <errno.h>
#include <unistd.h>

#include "platform/bluez/bt_socket.h"
#include "platform/bluez/sdp_lookup.h"

namespace tolvane {

int ConnectRfcomm(const std::string& local, const std::string& remote, int* error) {
  const int channel = SdpLookupChannel(local, remote, error);
  if (channel == 0) return -1;
  bt::SockaddrRfcomm here{}, there{};
  // The results can go unchecked: SdpLookupChannel has already refused addresses that do not
  // parse, with EINVAL.
  bt::ParseAddress(local, here.address);
  bt::ParseAddress(remote, there.address);
  here.family = there.family = bt::kAfBluetooth;
  there.channel = static_cast<std::uint8_t>(channel);
  const int fd = ::socket(bt::kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, bt::kProtoRfcomm);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // The scanner was paired: ask for an authenticated link, as BlueZ's profile would.
  const bt::Security security{bt::kSecurityMedium, 0};
  // The order matters: the security level must be set before connect() for the link to be made
  // with it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
      ::setsockopt(fd, bt::kSolBluetooth, bt::kOptSecurity, &security, sizeof security) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  *error = 0;
  return fd;
}

}  // namespace tolvane
