// What the user is told about the serial back-end's failures: kept apart from the termios
// work in posix_serial.cpp.
#include "platform/posix/serial/port_access.h"
#include "platform/posix/serial/posix_serial.h"

namespace tolvane {

OsError PosixSerial::LastOsError() const {
  return OsErrorFromErrno(lastError_);
}

std::string PosixSerial::DeviceName(const std::string& devicePath) {
  return ports_.Resolve(devicePath);
}

std::string PosixSerial::OpenErrorFix(const std::string& device, const OsError& error) {
  return DescribeSerialOpenError(device, error);
}

}  // namespace tolvane
