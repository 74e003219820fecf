/*
 * Sorts failures of D-Bus calls and of sockets into BluezReason values and turns a reason into the
 * user's line and fix through one table. A caller classifies a failure with ReasonOfBluezError or
 * ReasonOfSocketError, then BluezError packs the reason into an OsError whose text starts with the
 * table's line. BluezFixOf goes the other way, from such an OsError back to its row. The table is
 * constant and the functions keep no state, so they can be called in any order.
 */
#include "platform/bluez/bluez_errors.h"

#include <errno.h>

#include <cstring>

namespace tolvane {
namespace {

struct Row {
  BluezReason reason;
  const char* text;
  const char* fix;
};

// None has no row, so its line and its fix come out empty. The texts are also keys: BluezFixOf
// recognises an error by the text it starts with, so text stored in an OsError must still match
// the row.
constexpr Row kRows[] = {
    {BluezReason::NoAdapter, "this computer has no Bluetooth adapter",
     "Plug one in, or switch the built-in one on in the computer's firmware settings"},
    {BluezReason::Off, "Bluetooth is off",
     "Switch Bluetooth on in the desktop's Bluetooth settings, or run: bluetoothctl power on"},
    {BluezReason::Blocked, "Bluetooth is blocked by a radio switch (rfkill)",
     "Turn airplane mode or the wireless switch off, or run: rfkill unblock bluetooth"},
    {BluezReason::NotRunning, "the Bluetooth service (bluetoothd) is not running",
     "Start it: sudo systemctl start bluetooth"},
    {BluezReason::NotPaired, "the scanner is no longer paired with this computer",
     "Pair it again in the desktop's Bluetooth settings or with bluetoothctl"},
    {BluezReason::NoSerialPort, "the scanner offers no serial port connection",
     "Set the scanner to its Bluetooth serial (SPP) mode with its setup barcode, then pair it "
     "again"},
    {BluezReason::OutOfReach, "the scanner is off, asleep or out of range",
     "Switch it on, wake it with a scan, or bring it closer: Tolvane keeps calling it"},
    {BluezReason::Busy, "another program is connecting to the scanner",
     "Wait: Tolvane tries again"},
    {BluezReason::AlreadyConnected, "the scanner's serial port is connected elsewhere",
     "Close the program that uses it: Tolvane asks BlueZ to drop the link and tries again"},
    {BluezReason::HeldElsewhere,
     "another program holds the Bluetooth Serial Port profile, so a scanner that calls this "
     "computer cannot be accepted",
     "Close the other program or the other user's Tolvane; until then Tolvane calls the "
     "scanner itself"},
    {BluezReason::HungUp, "the scanner hung up as soon as it was connected",
     "It may be busy with another computer: Tolvane calls it again, less often"},
    {BluezReason::Other, "Bluetooth failed", ""},
};

// Null for a reason without a row; the two callers turn that into an empty string.
const Row* RowOf(BluezReason reason) {
  for (const Row& row : kRows) {
    if (row.reason == reason) return &row;
  }
  return nullptr;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The error name is tested first, and the message only where one name covers several causes.
// "org.bluez.Error.Failed" with "br-connection-page-timeout" passes the early names, misses the
// serial port strings and gives OutOfReach. Matching is case-sensitive, and whatever matches
// nothing ends as Other.
BluezReason ReasonOfBluezError(const std::string& name, const std::string& message) {
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return BluezReason::NotRunning;
  }
  if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod") {
    return BluezReason::NotPaired;  // the device's object is gone
  }
  if (name == "org.bluez.Error.InProgress") return BluezReason::Busy;
  if (name == "org.bluez.Error.AlreadyConnected") return BluezReason::AlreadyConnected;
  // NotPermitted alone does not say that the profile is taken: without this message it falls
  // through to Other.
  if (name == "org.bluez.Error.NotPermitted" && Contains(message, "already registered")) {
    return BluezReason::HeldElsewhere;
  }
  if (name == "org.bluez.Error.NotReady") return BluezReason::Off;
  // These names are too general to tell the cause, so the message decides. With none of the parts
  // below in it, control runs on to Other.
  if (name == "org.bluez.Error.Failed" || name == "org.bluez.Error.NotAvailable" ||
      name == "org.bluez.Error.DoesNotExist") {
    if (Contains(message, "profile-unavailable") || Contains(message, "not available") ||
        Contains(message, "does not exist")) {
      return BluezReason::NoSerialPort;
    }
    if (Contains(message, "page-timeout") || Contains(message, "Host is down") ||
        Contains(message, "timed out") || Contains(message, "create-socket") ||
        Contains(message, "connection-refused") || Contains(message, "connection-aborted")) {
      return BluezReason::OutOfReach;
    }
    if (Contains(message, "adapter-not-powered")) return BluezReason::Off;
  }
  // No answer within the call's time limit counts as a scanner that did not respond.
  if (name == "org.freedesktop.DBus.Error.NoReply" ||
      name == "org.freedesktop.DBus.Error.Timeout") {
    return BluezReason::OutOfReach;
  }
  return BluezReason::Other;
}

// Takes a positive errno value; one that is not listed gives Other.
BluezReason ReasonOfSocketError(int error) {
  switch (error) {
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
      return BluezReason::OutOfReach;
    case ENOENT:
      return BluezReason::NoSerialPort;  // no Serial Port record on the device
    case ENETDOWN:
      return BluezReason::Off;
    case EAFNOSUPPORT:
      return BluezReason::NoAdapter;  // no Bluetooth in this kernel
    case EBUSY:
    case EALREADY:
    case EINPROGRESS:
      return BluezReason::Busy;
    default:
      return BluezReason::Other;
  }
}

std::string BluezReasonText(BluezReason reason, const std::string& detail) {
  const Row* row = RowOf(reason);
  std::string text = row != nullptr ? row->text : "";
  // OutOfReach with "page-timeout" reads "the scanner is off, asleep or out of range
  // (page-timeout)". The detail goes after the line because BluezFixOf compares the start of the
  // text.
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

std::string BluezReasonFix(BluezReason reason) {
  const Row* row = RowOf(reason);
  return row != nullptr ? row->fix : "";
}

OsError BluezError(BluezReason reason, OsErrorKind kind, const std::string& detail) {
  return OsError{kind, static_cast<long>(reason), BluezReasonText(reason, detail)};
}

std::string BluezFixOf(const OsError& error) {
  for (const Row& row : kRows) {
    const std::size_t n = std::strlen(row.text);
    // The code alone is not enough, since other errors use the same small numbers: Off is 2, and
    // so is ENOENT on Linux. Comparing only the first n characters lets a text with a bracketed
    // detail match too.
    if (error.code == static_cast<long>(row.reason) && error.text.compare(0, n, row.text) == 0) {
      return row.fix;
    }
  }
  return {};
}

}  // namespace tolvane
