// The serial operations on Linux: a COM port whose device is a tty goes to the termios
// back-end, one whose device is "bluetooth:<address>" to an RFCOMM socket that BlueZ (or our
// own connection) hands over. Opening a Bluetooth port never waits: it answers "not yet"
// (OsErrorKind::Pending) until the link is there.
#pragma once

#include <string>

#include "platform/bluez/bluez_client.h"
#include "platform/bluez/rfcomm_channel.h"
#include "platform/glib/glib_fd_watch.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "platform/serial_api.h"

namespace tolvane {

class LinuxSerial : public SerialApi {
 public:
  // bluez may be null: then only ttys.
  LinuxSerial(PortMap& ports, BluezClient* bluez);
  ~LinuxSerial() override;
  LinuxSerial(const LinuxSerial&) = delete;
  LinuxSerial& operator=(const LinuxSerial&) = delete;

  PortHandle CreateFile(const std::string& devicePath) override;
  bool GetCommState(PortHandle port, Dcb& dcb) override;
  bool SetCommState(PortHandle port, const Dcb& dcb) override;
  bool GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) override;
  bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) override;
  bool ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) override;
  // The tty's or the socket's descriptor, on GLib's default context.
  bool WatchInput(PortHandle port, std::function<void()> ready) override;
  bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) override;
  bool CloseHandle(PortHandle port) override;
  // Blocks: only for the channel's synchronous WriteBytes, which tools and tests call outside
  // the program's loop (the program spaces its bytes with the SerialWriter's timer).
  void Sleep(std::uint32_t ms) override { tty_.Sleep(ms); }
  OsError LastOsError() const override;
  std::string DeviceName(const std::string& devicePath) override;
  std::string OpenErrorFix(const std::string& device, const OsError& error) override;
  void ChoosePort(const std::string& devicePath) override;
  OsError WhyAbsent(const std::string& devicePath) override;

 private:
  // The Bluetooth address a COM path stands for (listed, or pinned in ports/), else empty.
  std::string AddressOf(const std::string& devicePath) const;
  bool FromSocket(bool ok);
  void ForgetClosedDescriptor(PortHandle port);

  PortMap& ports_;
  BluezClient* bluez_;
  PosixSerial tty_;
  RfcommChannels sockets_;
  std::string chosenPath_;
  std::string chosenAddress_;
  enum class Last { Tty, Socket, Bluez } last_ = Last::Tty;
  OsError bluezError_;
  PortHandle watched_ = INVALID_PORT_HANDLE;
  GlibFdWatch watch_;
};

}  // namespace tolvane
