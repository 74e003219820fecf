// What the user is told about the link to the scanner. The supervisor derives it from what
// it does anyway (probe, open, keep-alive) and reports each change once; hosts only show the
// texts made here (the tray tip, a notification, a line on standard error).
#pragma once

#include <cstddef>
#include <string>

#include "platform/os_error.h"

namespace tolvane {

enum class LinkState {
  NoPort,      // "none" selected
  Waiting,     // the selected port is not there; reason, when known, says why
  Connecting,  // the port is there and its link is being made; reason: why the last try failed
  Refused,     // the port is there but cannot be opened; reason says why
  Connected,   // open, keep-alive accepted
  Lost,        // was connected; the port went away or stopped taking bytes
};

struct ConnectionStatus {
  LinkState state = LinkState::NoPort;
  int port = 0;        // n of COM<n>
  std::string device;  // the system's device behind the port, when known
  OsError reason;      // Refused, Lost after a failed write, Waiting and Connecting when known
  std::string fix;     // what the user can do about the reason, when known (no final stop)

  // Whether the user would be told something different. The device and the fix follow from
  // the rest, so a retry that fails for the same reason is no change.
  bool SameAs(const ConnectionStatus& other) const {
    return state == other.state && port == other.port && reason.kind == other.reason.kind &&
           reason.code == other.reason.code && reason.text == other.reason.text;
  }
};

// One line for a log or standard error: what is going on and, for a refused port, the fix.
// Always valid UTF-8, whatever the device name or the system's text held.
std::string StatusLine(const ConnectionStatus& status);

// The tray icon's tip: "Tolvane", then the port and its state, without the fix. Fits the
// tip record (at most maxBytes bytes, cut at a character boundary).
std::string StatusTip(const ConnectionStatus& status, std::size_t maxBytes = 127);

// A reason that the user can remove (join a group, stop another program, switch the
// scanner on), for which a notification with the fix is worth showing.
bool IsFixable(const ConnectionStatus& status);

// The title of that notification: "COM5 cannot be opened", "COM250 is not connected".
std::string NotificationTitle(const ConnectionStatus& status);

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace tolvane
