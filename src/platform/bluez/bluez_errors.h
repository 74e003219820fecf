// What the user is told about Bluetooth, in one table: BlueZ's error names and reason
// strings, and the adapters' state, each mapped to one line and its fix. Lines are reasons
// (OsError text) so that the connection status says each once per change.
#pragma once

#include <string>

#include "platform/os_error.h"

namespace tolvane {

enum class BluezReason {
  None,
  NoAdapter,
  Off,
  Blocked,
  NotRunning,
  NotPaired,
  NoSerialPort,
  OutOfReach,
  Busy,
  AlreadyConnected,
  HeldElsewhere,
  HungUp,
  Other,
};

// The reason behind a failed call to BlueZ, from its error name
// ("org.bluez.Error.Failed") and message ("br-connection-page-timeout").
BluezReason ReasonOfBluezError(const std::string& name, const std::string& message);
// The reason behind a failed connection of our own socket, from its errno.
BluezReason ReasonOfSocketError(int error);

// The user's line for a reason; `detail` (the BlueZ message or system text) is added in
// brackets where it helps to look the error up.
std::string BluezReasonText(BluezReason reason, const std::string& detail = {});
// What the user can do about it; empty when there is nothing.
std::string BluezReasonFix(BluezReason reason);

// The reason as the status carries it: kind `kind`, code the reason, text its line.
OsError BluezError(BluezReason reason, OsErrorKind kind, const std::string& detail = {});
// The fix for a status reason that came from BluezError, found by its text; empty for any
// other reason.
std::string BluezFixOf(const OsError& error);

}  // namespace tolvane
