// The operations the serial channel needs from the operating system, shaped after the
// Win32 communications calls so that the channel's logic reads the same on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/os_error.h"

namespace tolvane {

// Line settings record. Field names follow the Win32 DCB so the Windows back-end maps 1:1;
// back-ends keep whatever they cannot express unchanged.
struct Dcb {
  std::uint32_t BaudRate = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  bool fBinary = true;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  std::uint8_t fDtrControl = 0;  // DTR_CONTROL_*
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;
  bool fInX = false;
  bool fErrorChar = false;
  bool fNull = false;
  std::uint8_t fRtsControl = 0;  // RTS_CONTROL_*
  bool fAbortOnError = false;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
};

inline constexpr std::uint8_t NOPARITY = 0;
inline constexpr std::uint8_t ONESTOPBIT = 0;
inline constexpr std::uint8_t DTR_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t DTR_CONTROL_ENABLE = 1;
inline constexpr std::uint8_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t RTS_CONTROL_ENABLE = 1;

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
};

using PortHandle = std::intptr_t;
inline constexpr PortHandle INVALID_PORT_HANDLE = -1;

class SerialApi {
 public:
  virtual ~SerialApi() = default;

  // Opens an existing device exclusively for reading and writing, synchronous I/O.
  // devicePath has the form "//./COM<n>". INVALID_PORT_HANDLE when the port does not
  // exist, is held by another program, or is refused.
  virtual PortHandle CreateFile(const std::string& devicePath) = 0;
  virtual bool GetCommState(PortHandle port, Dcb& dcb) = 0;
  virtual bool SetCommState(PortHandle port, const Dcb& dcb) = 0;
  virtual bool GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) = 0;
  virtual bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) = 0;
  // Reads at most one byte, waiting at most the read time-out (ReadIntervalTimeout MAXDWORD
  // with both totals 0: not at all). true with bytesRead 1 when a byte arrived, true with 0 on
  // time-out, false on error (device gone, line error).
  virtual bool ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) = 0;
  // Writes one byte, waiting for room in the driver's queue at most the write time-out (both
  // write fields 0: without limit). true with bytesWritten 1 when the driver took it, true
  // with 0 when the time-out ran out first; false when the port is gone or refused it.
  virtual bool WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) = 0;
  virtual bool CloseHandle(PortHandle port) = 0;
  // Has `ready` called on the program's loop whenever a byte or a hang-up waits on the open
  // port, until it is closed or `ready` is null. False when this back-end cannot watch a port:
  // its reads are then made on the receive tick.
  virtual bool WatchInput(PortHandle port, std::function<void()> ready) {
    (void)port;
    (void)ready;
    return false;
  }
  // Blocks the caller. For callers outside the program's loop only (the channel's synchronous
  // WriteBytes, which tools and tests use to write as a 9600-baud line would): the program's
  // own pauses are timers of its loop, and nothing the loop runs calls this.
  virtual void Sleep(std::uint32_t ms) = 0;

  // Why the last call that failed, failed. Meaningful only right after a failure.
  virtual OsError LastOsError() const { return {}; }
  // The system's own name for the device behind a "//./COM<n>" path ("/dev/ttyUSB0",
  // "\\\\.\\COM5"), for telling the user which device was used; empty when none is known.
  virtual std::string DeviceName(const std::string& devicePath) { return devicePath; }
  // What the user can do about a device that could not be opened for `error`, in a sentence
  // or two; empty when nothing useful is known. May look around the system (groups,
  // processes), so it is asked once per change, never per retry.
  virtual std::string OpenErrorFix(const std::string& device, const OsError& error) {
    (void)device;
    (void)error;
    return {};
  }
  // The port the user has chosen ("//./COM<n>", empty for none), told when the choice
  // changes, before any open of it: a back-end that must prepare for a port (register
  // with a service) does it here, and undoes it when another port is chosen.
  virtual void ChoosePort(const std::string& devicePath) { (void)devicePath; }
  // Why a port that is not listed is missing, when the back-end knows (the radio is off,
  // the device is no longer paired); kind None when it does not. Answered from what the
  // back-end already holds: asked at every probe.
  virtual OsError WhyAbsent(const std::string& devicePath) {
    (void)devicePath;
    return {};
  }
};

// The system's list of device names: names each ended by NUL, the list ended by an empty
// name. Returns the number of characters stored, or 0 on failure (also when the list does
// not fit in capacity).
class DeviceNameApi {
 public:
  virtual ~DeviceNameApi() = default;
  virtual std::uint32_t QueryDosDevice(char* buffer, std::uint32_t capacity) = 0;
  // The names the port list shows instead of plain "COM<n>" at the last query, by number
  // ("COM250 Scan Gun 7 (00:AA:BB:CC:DD:EE)"): each still begins with its COM<n>.
  virtual std::map<int, std::string> PortLabels() const { return {}; }
};

}  // namespace tolvane
