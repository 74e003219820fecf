// The serial operations on Linux: termios on a tty device found through the port map.
//
// How the Win32 behaviour is carried over:
//  - Exclusive use: TIOCEXCL makes the kernel refuse further opens of the tty by
//    unprivileged programs (terminal programs, a second copy of us), and a flock(LOCK_EX)
//    on the device catches the programs that TIOCEXCL lets through: anything running with
//    CAP_SYS_ADMIN, and holders that took the lock but not TIOCEXCL (another copy of us,
//    pyserial's exclusive mode). Not seen: a program that opened the port with neither, and,
//    when we run privileged, a holder that set TIOCEXCL alone. A pty keeps TIOCEXCL after its
//    slave is closed while the master stays open, so CloseHandle clears it.
//  - Line settings: raw mode, the Dcb's data bits, parity and stop bits, CLOCAL|CREAD;
//    CRTSCTS, IXON and IXOFF only when the Dcb asks for CTS or XON/XOFF flow control.
//    Standard baud rates only; any other makes SetCommState fail. DTR and RTS follow
//    fDtrControl and fRtsControl where the device has modem lines (a pty has none, which is
//    not an error).
//  - fAbortOnError has no termios twin. When it is set, the back-end reads the driver's
//    line-error counters (TIOCGICOUNT: framing, parity, overrun, break) and, once any of
//    them has grown since SetCommState, fails every read and write until the port is
//    closed, which is what the channel's caller expects: the damaged frame is dropped and
//    the link is opened afresh instead of a corrupted barcode being typed. Devices without
//    those counters (ptys, some USB adapters) simply never report a line error.
//  - Time-outs: a one-byte read waits ReadTotalTimeoutMultiplier + ReadTotalTimeoutConstant
//    ms; all read fields 0 waits without limit, ReadIntervalTimeout = MAXDWORD with the
//    totals 0 returns at once. Writes wait until the driver takes the byte, bounded only
//    when a write time-out is set. A hang-up or I/O error (device unplugged, pty master
//    closed) fails the call at once and lets the device go there and then, because the
//    kernel gives a re-plugged device a new number (ttyUSB1) while the old one is held.
//    Every later call on that handle fails; CloseHandle still ends it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/posix/serial/port_map.h"
#include "platform/serial_api.h"

namespace tolvane {

class PosixSerial : public SerialApi {
 public:
  explicit PosixSerial(PortMap& ports);
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;
  // Releases whatever is still open, so no device stays locked.
  ~PosixSerial() override;

  PortHandle CreateFile(const std::string& devicePath) override;
  bool GetCommState(PortHandle port, Dcb& dcb) override;
  bool SetCommState(PortHandle port, const Dcb& dcb) override;
  bool GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) override;
  bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) override;
  bool ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) override;
  bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) override;
  bool CloseHandle(PortHandle port) override;
  // Blocks: only for the channel's synchronous WriteBytes, which tools and tests call outside
  // the program's loop (the program spaces its bytes with the SerialWriter's timer).
  void Sleep(std::uint32_t ms) override;

  // The descriptor of an open handle, for the loop to watch; -1 when it has none (never
  // opened, or let go at a hang-up).
  int Descriptor(PortHandle port) const;
  // errno of the most recent failure, for diagnostics (EBUSY: held by another program).
  int LastError() const { return lastError_; }
  // The same as the core's reason, the device behind a COM path, and the fix for a refused
  // open (posix_serial_reasons.cpp).
  OsError LastOsError() const override;
  std::string DeviceName(const std::string& devicePath) override;
  std::string OpenErrorFix(const std::string& device, const OsError& error) override;

 private:
  struct OpenPort {
    int fd = -1;  // -1 once the device was let go at a hang-up
    Dcb dcb;      // fields termios cannot hold are kept here and reported back
    CommTimeouts timeouts;
    bool hasErrorCounters = false;
    std::uint64_t errorBaseline = 0;
    bool lineFailed = false;
  };

  OpenPort* Find(PortHandle port);
  // Find, and fail with EIO for a handle whose device was let go at a hang-up.
  OpenPort* FindLive(PortHandle port);
  bool HungUp(OpenPort& port, int error);
  static bool ReleaseDevice(int fd);
  bool Fail(int error);
  // Whether a line error has happened since the baseline; sticky until close.
  bool LineErrorSeen(OpenPort& port);
  void ResetLineErrorBaseline(OpenPort& port);

  PortMap& ports_;
  std::map<PortHandle, OpenPort> open_;
  PortHandle nextHandle_ = 1;
  int lastError_ = 0;
};

}  // namespace tolvane
