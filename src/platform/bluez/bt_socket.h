// The few Bluetooth socket names this program uses, from the kernel's socket interface, so
// that building needs no Bluetooth development package. Addresses travel in the kernel's
// order: the last byte of "AA:BB:CC:DD:EE:FF" first.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tolvane::bt {

inline constexpr int kAfBluetooth = 31;  // AF_BLUETOOTH
inline constexpr int kProtoL2cap = 0;    // BTPROTO_L2CAP
inline constexpr int kProtoRfcomm = 3;   // BTPROTO_RFCOMM
inline constexpr int kSolBluetooth = 274;
inline constexpr int kOptSecurity = 4;              // BT_SECURITY
inline constexpr std::uint8_t kSecurityMedium = 2;  // an authenticated (paired) link
inline constexpr unsigned short kPsmSdp = 1;

struct Address {
  std::uint8_t b[6];
};

struct SockaddrL2 {
  sa_family_t family;
  unsigned short psm;  // little endian
  Address address;
  unsigned short cid;
  std::uint8_t addressType;
};

struct SockaddrRfcomm {
  sa_family_t family;
  Address address;
  std::uint8_t channel;
};

struct Security {
  std::uint8_t level;
  std::uint8_t keySize;
};

// "AA:BB:CC:DD:EE:FF" -> the kernel's byte order; false when the text is no address.
bool ParseAddress(const std::string& text, Address& out);

}  // namespace tolvane::bt
