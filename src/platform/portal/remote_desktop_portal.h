// The XDG RemoteDesktop portal, asked for a keyboard only: the desktop asks the user once, the
// grant is kept as a restore token beside the settings, and the started session hands out EIS
// connections. Spoken over GDBus, whose replies and signals arrive on GLib's default main
// context: the program's loop serves that context.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tolvane {

enum class PortalState {
  Starting,  // Start is sent: the desktop may be showing its dialog, for as long as the user takes
  Granted,   // the session runs with a keyboard: ConnectToEis works
  Refused,   // the user said no, or allowed no keyboard
  Ended,     // the session was closed from the desktop (or the portal went away)
  Failed,    // Start answered with an error
};

struct PortalOptions {
  // The installed desktop file's id (tolvane.desktop), registered with the portal's host
  // registry so that the dialog names Tolvane and the grant is Tolvane's however it started.
  // The portal accepts it only when that desktop file is installed and its Exec is found.
  std::string appId = "tolvane";
  // The restore token's file (mode 0600), in the settings folder; empty: no grant is kept.
  // Its lock file (the same path with ".lock") is held while the session lives.
  std::string tokenPath;
  // The limit of each D-Bus call and of each request's answer; Start alone waits without one.
  unsigned callTimeoutMs = 5000;
  // Every change of state after Start is sent, from GLib's default main context, at most once
  // per state; Starting comes only when Start has had no answer for a second (the desktop is
  // showing its dialog, a kept grant is answered sooner). `why` says what happened, in a form
  // fit for the user. The session may be destroyed from within this call.
  std::function<void(PortalState state, const std::string& why)> changed;
  // One-off notes that change nothing the caller must act on, each said once: the portal has no
  // host registry (or would not register appId), the kept grant was unreadable, the grant cannot
  // be kept. Called during StartRemoteDesktopSession, or later from the default main context.
  std::function<void(const std::string& note)> report;
};

class RemoteDesktopSession {
 public:
  // Closes the portal session and releases the token's lock. Sends Session.Close without
  // waiting for an answer and closes the session's own bus connection: no portal round trip.
  // Destroy it on the thread that serves the default main context.
  virtual ~RemoteDesktopSession() = default;
  virtual PortalState State() const = 0;
  // The EIS connection of the granted session: a descriptor the caller owns (close-on-exec), or
  // -1 with *error set. The portal hands out one per session: after losing it, start a new
  // session (the kept grant spares the dialog). Blocks for at most callTimeoutMs.
  virtual int ConnectToEis(std::string* error) = 0;
};

// Locks the token file, then on a bus connection of the session's own registers appId, asks
// for a RemoteDesktop version that has ConnectToEIS, creates the session and selects a
// keyboard (persist until revoked, the kept token given back), each step within callTimeoutMs;
// then sends Start, whose answer comes later through `changed`. Blocks meanwhile without
// serving the default main context (the answers are waited for on a private one). Null with
// *error (the D-Bus error's text kept) when the portal is missing or too old, a call fails or
// times out, or another instance holds the token's lock. Call it on the thread that serves the
// default main context.
std::unique_ptr<RemoteDesktopSession> StartRemoteDesktopSession(PortalOptions options,
                                                                std::string* error);

}  // namespace tolvane
