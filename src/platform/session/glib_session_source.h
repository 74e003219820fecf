// The session's state on Linux, from the facts logind and the desktop's screen saver send over
// D-Bus: logind's session (LockedHint, Active, Lock, PrepareForSleep) on the system bus, and
// GNOME's or the freedesktop screen saver on the session bus. Each is read once at start,
// before the program's loop runs, with a short limit; afterwards only signals feed it, served
// from GLib's default main context like every other D-Bus conversation, and each change is
// told as it comes. Asking it never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/say.h"
#include "platform/session_state.h"

typedef struct _GDBusConnection GDBusConnection;

namespace tolvane {

// How long each read at start may take: a bus that does not answer must not hold up the start.
inline constexpr int SESSION_START_READ_LIMIT_MS = 1000;

struct GlibSessionSetup {
  // Null when there is no such bus; the problem then says why (for the start line). The
  // source takes a reference of its own.
  GDBusConnection* systemBus = nullptr;
  std::string systemBusProblem;
  GDBusConnection* sessionBus = nullptr;
  std::string sessionBusProblem;
  // logind's id of the session (XDG_SESSION_ID); empty: the caller's own ("auto").
  std::string sessionId;
  // One line for each change of what the source can see (no "tolvane: " before it).
  Say say;
  // Monotonic milliseconds; empty: GLib's monotonic clock.
  std::function<std::uint64_t()> nowMs;
};

std::unique_ptr<SessionStateApi> MakeGlibSessionSource(GlibSessionSetup setup);

// The process's own: the system bus, the session bus when one is already running (never one
// started on demand), XDG_SESSION_ID.
std::unique_ptr<SessionStateApi> MakeGlibSessionSourceFromEnvironment(Say say);

}  // namespace tolvane
