// The operating system's own reason for a failed call, kept by the back-ends so that the
// user can be told why a port cannot be used. The core's 1/0 results stay as they are; this
// is read only after a call has failed.
#pragma once

#include <string>

namespace tolvane {

enum class OsErrorKind {
  None,          // no failure recorded
  NotFound,      // the device does not exist (any more)
  AccessDenied,  // the user may not open it
  Busy,          // another program holds it
  Other,         // any other reason; the text says which
  // Not a refusal: the link is being made and the port opens at a later try (a Bluetooth
  // scanner being called). A text, when there is one, says why the last attempt failed.
  Pending,
};

struct OsError {
  OsErrorKind kind = OsErrorKind::None;
  long code = 0;     // errno, or GetLastError()
  std::string text;  // strerror or FormatMessage, valid UTF-8, no trailing newline
  bool operator==(const OsError&) const = default;
};

}  // namespace tolvane
