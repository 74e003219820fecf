// The serial operations over a connected Bluetooth stream socket (RFCOMM), which is no tty:
// there are no line settings to apply, so the Dcb and the time-outs are accepted and kept
// and handed back as given. Reads wait with poll() for at most the read time-out and take
// one byte with recv(); writes use send() with MSG_NOSIGNAL, so a link that is gone fails
// the call instead of killing the process. End of stream or any socket error (a lost link
// reads ECONNRESET) is a hang-up: the socket is shut down and closed at once and every later
// call on the handle fails, as a tty that was unplugged does. Closing shuts the socket down
// before closing it, because BlueZ keeps its own copy of a socket it handed over and a plain
// close() would leave the link up; whoever handed the socket over is then told (onClosed),
// to ask BlueZ to drop the link.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/serial_api.h"

namespace tolvane {

class RfcommChannels {
 public:
  // Handles of this back-end are at or above this value, apart from a tty back-end's.
  static constexpr PortHandle kFirstHandle = PortHandle{1} << 40;

  RfcommChannels() = default;
  RfcommChannels(const RfcommChannels&) = delete;
  RfcommChannels& operator=(const RfcommChannels&) = delete;
  ~RfcommChannels();

  // Takes over a connected socket for `address`; onClosed is called once the socket is
  // closed, by CloseHandle or at a hang-up, with whether any byte came in on it.
  using OnClosed = std::function<void(const std::string& address, bool heard)>;
  PortHandle Adopt(int fd, const std::string& address, OnClosed onClosed);
  static bool Owns(PortHandle handle) { return handle >= kFirstHandle; }

  bool GetCommState(PortHandle port, Dcb& dcb);
  bool SetCommState(PortHandle port, const Dcb& dcb);
  bool GetCommTimeouts(PortHandle port, CommTimeouts& timeouts);
  bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts);
  bool ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead);
  // The socket of a live handle, for the loop to watch; -1 when there is none.
  int Descriptor(PortHandle port) const;
  bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten);
  bool CloseHandle(PortHandle port);
  // errno of the last failure.
  int LastError() const { return lastError_; }
  // The socket of an open handle, -1 when none (for a request to disconnect).
  int SocketOf(const std::string& address) const;
  // Shuts the socket of `address` down, if one is open: its next read sees the hang-up.
  void HangUp(const std::string& address);

 private:
  struct Channel {
    int fd = -1;          // -1 once let go at a hang-up
    int hangUpError = 0;  // why it was let go, told again by every later call
    std::string address;
    Dcb dcb;
    CommTimeouts timeouts;
    bool heard = false;
    OnClosed onClosed;
  };
  Channel* Find(PortHandle port, bool live);
  bool HungUp(Channel& channel, int error);
  static void Release(Channel& channel);
  bool Fail(int error) {
    lastError_ = error;
    return false;
  }

  std::map<PortHandle, Channel> open_;
  PortHandle nextHandle_ = kFirstHandle;
  int lastError_ = 0;
};

}  // namespace tolvane
