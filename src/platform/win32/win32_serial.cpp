/*
 * Carries the channel's serial operations to the Win32 communications calls, translating between
 * its own records and Windows' DCB and COMMTIMEOUTS. Opening a port adds an entry to open_,
 * reading or setting the line state refreshes the DCB kept there, and closing removes it. A failed
 * port call goes through Fail, which turns the system's code into lastError_ and returns false.
 * Success leaves lastError_ as it was, so it means something only right after a failure. The
 * members share their names with system functions, so the :: prefix decides which one runs.
 */
#include "platform/win32/win32_serial.h"

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"

namespace tolvane {

// The DCB the driver last reported or accepted for one open port. haveDcb stays false until then,
// so the zeroed record is not mistaken for the driver's.
struct Win32Serial::DriverState {
  DCB dcb{};
  bool haveDcb = false;
};

namespace {

HANDLE ToHandle(PortHandle port) {
  return reinterpret_cast<HANDLE>(port);
}

// Whether the system defines the device name (for "\\.\COM5": COM5) right now.
bool IsNameDefined(const std::string& win32Path) {
  // In "\\.\COM5" the last backslash is at index 3, so the name starts at index 4: COM5. A path
  // without a backslash is looked up whole.
  const auto cut = win32Path.find_last_of('\\');
  const std::string name = cut == std::string::npos ? win32Path : win32Path.substr(cut + 1);
  if (name.empty()) return false;
  char target[1024];
  return ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace

// Defined here and not in the header, like the destructor, because the map's unique_ptr needs the
// complete DriverState.
Win32Serial::Win32Serial() = default;

// The loop ends because CloseHandle erases the entry before it asks the system, even if the system
// call then fails. INVALID_PORT_HANDLE, which CloseHandle turns away without erasing, is never a
// key: CreateFile returns before adding it.
Win32Serial::~Win32Serial() {
  while (!open_.empty()) CloseHandle(open_.begin()->first);
}

std::string Win32Serial::Win32DevicePath(const std::string& devicePath) {
  std::string path = devicePath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Win32Serial::DeviceName(const std::string& devicePath) {
  return Win32DevicePath(devicePath);
}

std::string Win32Serial::OpenErrorFix(const std::string&, const OsError& error) {
  // Windows names no holder of a port, so the advice is what a Windows user can check.
  switch (error.kind) {
    case OsErrorKind::Busy:
      return "Another program holds it (a terminal program, the scanner's own software, or "
             "another copy of Tolvane): close it";
    case OsErrorKind::AccessDenied:
      return "Windows does not let this user open it: ask whoever administers this computer";
    case OsErrorKind::NotFound:
      return "Windows lists the port but its device does not answer: switch the scanner on "
             "(a Bluetooth scanner must be paired, and its outgoing COM port chosen), or plug "
             "its adapter in again; Device Manager shows the ports under \"Ports (COM & LPT)\"";
    // An empty string means there is no advice for this kind of error.
    default:
      return {};
  }
}

// Only access denied depends on deviceDefined: for COM5 it reads as Busy while the name COM5 is
// defined, and as AccessDenied otherwise.
OsErrorKind Win32Serial::KindOf(unsigned long code, bool deviceDefined) {
  switch (code) {
    case ERROR_SUCCESS:
      return OsErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return OsErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
      // What Windows says for a port that another program has open.
      return deviceDefined ? OsErrorKind::Busy : OsErrorKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OsErrorKind::Busy;
    default:
      return OsErrorKind::Other;
  }
}

// Returns false so that callers can write "return Fail()". Only CreateFile passes a name; for the
// other calls access denied therefore stays AccessDenied and is not read as Busy.
bool Win32Serial::Fail(const char* name) {
  // Read before anything else: the name lookup below is a system call too and may overwrite the
  // thread's last error.
  const DWORD code = ::GetLastError();
  lastError_.code = static_cast<long>(code);
  lastError_.kind = KindOf(code, name != nullptr && IsNameDefined(name));
  lastError_.text = Win32ErrorText(code);
  return false;
}

PortHandle Win32Serial::CreateFile(const std::string& devicePath) {
  const std::string path = Win32DevicePath(devicePath);
  // Share mode 0 keeps the port to this handle alone. Without FILE_FLAG_OVERLAPPED the handle is
  // synchronous, which the null OVERLAPPED in ReadFile and WriteFile relies on.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(path.c_str());
    return INVALID_PORT_HANDLE;
  }
  const auto port = reinterpret_cast<PortHandle>(h);
  // Windows may reuse a handle value, so an open starts with a fresh state and no DCB from an
  // earlier port.
  open_[port] = std::make_unique<DriverState>();
  return port;
}

bool Win32Serial::GetCommState(PortHandle port, Dcb& dcb) {
  DCB d{};
  d.DCBlength = sizeof d;
  if (!::GetCommState(ToHandle(port), &d)) return Fail();
  // The whole DCB is kept, including what the channel's record has no field for; SetCommState
  // builds on it.
  auto it = open_.find(port);
  if (it != open_.end()) {
    it->second->dcb = d;
    it->second->haveDcb = true;
  }
  dcb.BaudRate = d.BaudRate;
  dcb.ByteSize = d.ByteSize;
  dcb.Parity = d.Parity;
  dcb.StopBits = d.StopBits;
  dcb.fBinary = d.fBinary != 0;
  dcb.fParity = d.fParity != 0;
  dcb.fOutxCtsFlow = d.fOutxCtsFlow != 0;
  dcb.fOutxDsrFlow = d.fOutxDsrFlow != 0;
  // DTR and RTS control are modes with more than two values, so they are copied as numbers, while
  // the one-bit flags around them become bool.
  dcb.fDtrControl = static_cast<std::uint8_t>(d.fDtrControl);
  dcb.fDsrSensitivity = d.fDsrSensitivity != 0;
  dcb.fTXContinueOnXoff = d.fTXContinueOnXoff != 0;
  dcb.fOutX = d.fOutX != 0;
  dcb.fInX = d.fInX != 0;
  dcb.fErrorChar = d.fErrorChar != 0;
  dcb.fNull = d.fNull != 0;
  dcb.fRtsControl = static_cast<std::uint8_t>(d.fRtsControl);
  dcb.fAbortOnError = d.fAbortOnError != 0;
  dcb.XonLim = d.XonLim;
  dcb.XoffLim = d.XoffLim;
  dcb.XonChar = d.XonChar;
  dcb.XoffChar = d.XoffChar;
  dcb.ErrorChar = d.ErrorChar;
  dcb.EofChar = d.EofChar;
  dcb.EvtChar = d.EvtChar;
  return true;
}

bool Win32Serial::SetCommState(PortHandle port, const Dcb& dcb) {
  // Start from what the driver reported, so the fields the record does not carry (reserved
  // bits, wReserved1) go back unchanged.
  DCB d{};
  d.DCBlength = sizeof d;
  auto it = open_.find(port);
  // With a kept DCB the driver is not asked again. Without one it is asked now, and a failure
  // there ends the call before anything is set.
  if (it != open_.end() && it->second->haveDcb) {
    d = it->second->dcb;
  } else if (!::GetCommState(ToHandle(port), &d)) {
    return Fail();
  }
  d.DCBlength = sizeof d;
  d.BaudRate = dcb.BaudRate;
  d.ByteSize = dcb.ByteSize;
  d.Parity = dcb.Parity;
  d.StopBits = dcb.StopBits;
  d.fBinary = dcb.fBinary;
  d.fParity = dcb.fParity;
  d.fOutxCtsFlow = dcb.fOutxCtsFlow;
  d.fOutxDsrFlow = dcb.fOutxDsrFlow;
  d.fDtrControl = dcb.fDtrControl;
  d.fDsrSensitivity = dcb.fDsrSensitivity;
  d.fTXContinueOnXoff = dcb.fTXContinueOnXoff;
  d.fOutX = dcb.fOutX;
  d.fInX = dcb.fInX;
  d.fErrorChar = dcb.fErrorChar;
  d.fNull = dcb.fNull;
  d.fRtsControl = dcb.fRtsControl;
  d.fAbortOnError = dcb.fAbortOnError;
  d.XonLim = dcb.XonLim;
  d.XoffLim = dcb.XoffLim;
  d.XonChar = dcb.XonChar;
  d.XoffChar = dcb.XoffChar;
  d.ErrorChar = dcb.ErrorChar;
  d.EofChar = dcb.EofChar;
  d.EvtChar = dcb.EvtChar;
  if (!::SetCommState(ToHandle(port), &d)) return Fail();
  // Kept only once the driver has accepted it, so a refused setting does not become the base of
  // the next call.
  if (it != open_.end()) {
    it->second->dcb = d;
    it->second->haveDcb = true;
  }
  return true;
}

bool Win32Serial::GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) {
  COMMTIMEOUTS t{};
  // On failure the caller's record is left untouched.
  if (!::GetCommTimeouts(ToHandle(port), &t)) return Fail();
  timeouts.ReadIntervalTimeout = t.ReadIntervalTimeout;
  timeouts.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
  timeouts.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
  timeouts.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
  timeouts.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
  return true;
}

bool Win32Serial::SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  if (!::SetCommTimeouts(ToHandle(port), &t)) return Fail();
  return true;
}

// True with bytesRead 0 means that no byte came before the time-out, which is not an error; byte
// then keeps its old value.
bool Win32Serial::ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) {
  bytesRead = 0;
  DWORD got = 0;
  std::uint8_t b = 0;
  if (!::ReadFile(ToHandle(port), &b, 1, &got, nullptr)) return Fail();
  if (got == 1) {
    byte = b;
    bytesRead = 1;
  }
  return true;
}

bool Win32Serial::WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToHandle(port), &byte, 1, &done, nullptr);
  // Set before the result is checked, so the count is valid on failure too. True with a count of 0
  // means the time-out ran out and the byte is still to be sent.
  bytesWritten = done;
  if (!ok) return Fail();
  return true;
}

bool Win32Serial::CloseHandle(PortHandle port) {
  // Reported as a failure without touching the map or the system; the error is set by hand because
  // Fail reads it from there.
  if (port == INVALID_PORT_HANDLE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return Fail();
  }
  // Erased first, so the port is forgotten whether or not the system call succeeds.
  open_.erase(port);
  if (!::CloseHandle(ToHandle(port))) return Fail();
  return true;
}

void Win32Serial::Sleep(std::uint32_t ms) {
  ::Sleep(ms);
}

std::uint32_t Win32DeviceNames::QueryDosDevice(char* buffer, std::uint32_t capacity) {
  // A null name asks for the list of all defined names instead of the target of one.
  return ::QueryDosDeviceA(nullptr, buffer, capacity);
}

}  // namespace tolvane
