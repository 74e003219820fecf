// The serial operations on Windows: the Win32 communications calls on "\\.\COM<n>".
//
// The channel passes "//./COM<n>"; the Win32 form of that path is used for the calls and shown
// to the user. The driver's own DCB is kept per port, so every field the channel does not set
// goes back to SetCommState as the driver reported it.
//
// Windows answers ERROR_ACCESS_DENIED both for a port another program holds and for one the
// user may not open; while the port's name is defined (QueryDosDevice) it is the former.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial_api.h"

namespace tolvane {

class Win32Serial : public SerialApi {
 public:
  Win32Serial();
  Win32Serial(const Win32Serial&) = delete;
  Win32Serial& operator=(const Win32Serial&) = delete;
  // Releases whatever is still open.
  ~Win32Serial() override;

  PortHandle CreateFile(const std::string& devicePath) override;
  bool GetCommState(PortHandle port, Dcb& dcb) override;
  bool SetCommState(PortHandle port, const Dcb& dcb) override;
  bool GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) override;
  bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) override;
  // Reads are made on the receive tick with ReadIntervalTimeout MAXDWORD, so that they return
  // at once with what the driver holds: no thread and no overlapped read whose event the loop
  // would have to wait on, for at most one tick (100 ms) of latency, the same as the receive
  // tick has always had. Hence no WatchInput here.
  bool ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) override;
  // A plain synchronous write bounded by the port's write time-out (WriteTotalTimeoutConstant
  // 1 ms on the loop): a driver with no room returns TRUE with nothing written once it runs
  // out, and the channel tries again later. That costs about a millisecond of the loop per
  // attempt (Wine 8, a pty that nobody reads: 1.4 ms on average; a driver that times it with
  // the system tick may take up to 16 ms, unmeasured on real Windows), needs no thread, and
  // leaves no write in flight to cancel when the port closes; an overlapped write watched on
  // the loop would bring both for no gain at one byte per write.
  bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) override;
  bool CloseHandle(PortHandle port) override;
  void Sleep(std::uint32_t ms) override;

  OsError LastOsError() const override { return lastError_; }
  std::string DeviceName(const std::string& devicePath) override;
  std::string OpenErrorFix(const std::string& device, const OsError& error) override;

  // "//./COM5" -> "\\.\COM5": every forward slash becomes a backslash.
  static std::string Win32DevicePath(const std::string& devicePath);
  // How a GetLastError code reads to the user; `deviceDefined`: the port's name is listed.
  static OsErrorKind KindOf(unsigned long code, bool deviceDefined);

 private:
  struct DriverState;
  bool Fail(const char* name = nullptr);

  std::map<PortHandle, std::unique_ptr<DriverState>> open_;
  OsError lastError_;
};

// The system's MS-DOS device names: QueryDosDeviceA with no name.
class Win32DeviceNames : public DeviceNameApi {
 public:
  std::uint32_t QueryDosDevice(char* buffer, std::uint32_t capacity) override;
};

}  // namespace tolvane
