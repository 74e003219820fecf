// BlueZ's errors and the adapters' state to the lines the user reads, with their fixes.
#include "platform/bluez/bluez_errors.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Checks the two steps from a BlueZ failure to what the user reads. The first turns a D-Bus error
// name and message, or an errno from an own socket, into a BluezReason. The second turns the
// reason into a line of text, from which the matching advice is looked up again.
TEST(BluezErrors, NamesAndReasonsToLines) {
  struct Case {
    const char* name;
    const char* message;
    BluezReason reason;
  };
  // The name alone doesn't settle the reason. Failed becomes OutOfReach or NoSerialPort depending
  // on its message, and NotPermitted means HeldElsewhere only with "UUID already registered"; with
  // other words it is Other.
  const Case cases[] = {
      {"org.bluez.Error.Failed", "br-connection-page-timeout", BluezReason::OutOfReach},
      {"org.bluez.Error.Failed", "br-connection-profile-unavailable", BluezReason::NoSerialPort},
      {"org.bluez.Error.Failed", "Host is down", BluezReason::OutOfReach},
      {"org.bluez.Error.InProgress", "In Progress", BluezReason::Busy},
      {"org.bluez.Error.AlreadyConnected", "Already Connected", BluezReason::AlreadyConnected},
      {"org.bluez.Error.NotPermitted", "UUID already registered", BluezReason::HeldElsewhere},
      {"org.bluez.Error.NotReady", "Resource Not Ready", BluezReason::Off},
      {"org.freedesktop.DBus.Error.ServiceUnknown", "The name org.bluez was not provided",
       BluezReason::NotRunning},
      {"org.freedesktop.DBus.Error.UnknownObject", "Method \"ConnectProfile\" ... doesn't exist",
       BluezReason::NotPaired},
      {"org.bluez.Error.NotPermitted", "something else", BluezReason::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.message);
    EXPECT_EQ(ReasonOfBluezError(c.name, c.message), c.reason);
  }
  EXPECT_EQ(ReasonOfSocketError(EHOSTDOWN), BluezReason::OutOfReach);
  EXPECT_EQ(ReasonOfSocketError(ENOENT), BluezReason::NoSerialPort);
  EXPECT_EQ(ReasonOfSocketError(EAFNOSUPPORT), BluezReason::NoAdapter);
}

// BluezFixOf is given only the finished OsError, not the reason, so each line must still be
// recognised after a detail was added to it. Changing a line's wording therefore touches the
// lookup as well.
TEST(BluezErrors, EveryLineTheUserCanActOnHasAFixFoundAgainFromTheStatus) {
  struct Case {
    BluezReason reason;
    const char* line;
    const char* fixStart;
  };
  const Case cases[] = {
      {BluezReason::NoAdapter, "this computer has no Bluetooth adapter", "Plug one in"},
      {BluezReason::Off, "Bluetooth is off", "Switch Bluetooth on"},
      {BluezReason::Blocked, "Bluetooth is blocked by a radio switch (rfkill)",
       "Turn airplane mode"},
      {BluezReason::NotRunning, "the Bluetooth service (bluetoothd) is not running",
       "Start it: sudo systemctl start bluetooth"},
      {BluezReason::NotPaired, "the scanner is no longer paired with this computer",
       "Pair it again"},
      {BluezReason::OutOfReach, "the scanner is off, asleep or out of range", "Switch it on"},
      {BluezReason::HeldElsewhere, "another program holds the Bluetooth Serial Port profile",
       "Close the other program"},
      {BluezReason::HungUp, "the scanner hung up as soon as it was connected",
       "It may be busy with another computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const OsError e = BluezError(c.reason, OsErrorKind::Pending, "detail");
    // rfind with position 0 matches only at the start, so this is a prefix test. The whole text
    // can't be compared, because "(detail)" is in it too.
    EXPECT_EQ(e.text.rfind(c.line, 0), 0u);
    EXPECT_NE(e.text.find("(detail)"), std::string::npos);
    EXPECT_EQ(BluezFixOf(e).rfind(c.fixStart, 0), 0u);
  }
  // A system error with the same words is not ours: no Bluetooth fix for it.
  EXPECT_EQ(BluezFixOf(OsError{OsErrorKind::Other, 13, "Bluetooth is off"}), "");
}

}  // namespace
}  // namespace tolvane
