// The XDG RemoteDesktop portal, asked for a keyboard only: the desktop asks the user once, the
// grant is kept as a restore token beside the settings, and the started session hands out EIS
// connections. Spoken over GDBus; every call is made without waiting, and its answer arrives on
// GLib's default main context, which the program's loop serves.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/say.h"
#include "platform/portal/portal_token_file.h"

namespace tolvane {

enum class PortalState {
  Preparing,    // the calls before Start are under way (Register … SelectDevices, Start sent)
  Starting,     // Start is answered: the desktop may be showing its dialog, for as long as the
                // user takes
  Granted,      // the session runs with a keyboard: ConnectToEis works
  Refused,      // the user said no, or allowed no keyboard
  Ended,        // the session was closed from the desktop (or the portal went away)
  Failed,       // Start answered with an error
  SetupFailed,  // a call before Start failed or went unanswered: no session was made
};

struct PortalOptions {
  // The installed desktop file's id (tolvane.desktop), registered with the portal's host
  // registry so that the dialog names Tolvane and the grant is Tolvane's however it started.
  // The portal accepts it only when that desktop file is installed and its Exec is found.
  std::string appId = "tolvane";
  // The restore token's file (mode 0600), in the settings folder; empty: no grant is kept.
  // Its lock file (the same path with ".lock") is held while the session lives.
  std::string tokenPath;
  // The same file shared by every session of this process, so that its lock is taken once and
  // held across renewals (a second descriptor of the same process would conflict with the
  // first). Wins over tokenPath.
  std::shared_ptr<PortalTokenFile> tokens;
  // The limit of each D-Bus call and of each request's answer; Start alone waits without one.
  unsigned callTimeoutMs = 5000;
  // Every change of state after the set-up is sent, from GLib's default main context, at most
  // once per state; Starting comes only when Start has had no answer for a second (the desktop
  // is showing its dialog, a kept grant is answered sooner). `why` says what happened, in a
  // form fit for the user. The session may be destroyed from within this call.
  std::function<void(PortalState state, const std::string& why)> changed;
  // The portal's name has an owner again after this session ended or could not be made (the
  // portal or the desktop restarted): a new session can be tried. From the default context.
  std::function<void()> portalBack;
  // One-off notes that change nothing the caller must act on, each said once: the portal has no
  // host registry (or would not register appId), the kept grant was unreadable, the grant cannot
  // be kept. From the default main context (or during StartRemoteDesktopSession).
  Say say;
};

class RemoteDesktopSession {
 public:
  // Closes the portal session and releases the token's lock (unless shared). Sends
  // Session.Close without waiting for an answer and closes the session's own bus connection:
  // no portal round trip. Calls still under way are cancelled, and their callbacks never run.
  // Destroy it on the thread that serves the default main context.
  virtual ~RemoteDesktopSession() = default;
  virtual PortalState State() const = 0;
  // Asks the granted session for its EIS connection; `done` gets a descriptor the caller owns
  // (close-on-exec), or -1 with the reason. The answer comes from the default main context
  // within callTimeoutMs; for a session that is not granted, at once. The portal hands out one
  // per session: after losing it, start a new session (the kept grant spares the dialog).
  virtual void ConnectToEis(std::function<void(int fd, const std::string& error)> done) = 0;
};

// Locks the token file, then on a bus connection of the session's own registers appId, asks
// for a RemoteDesktop version that has ConnectToEIS, creates the session and selects a
// keyboard (persist until revoked, the kept token given back), each step within callTimeoutMs;
// then sends Start, whose answer comes later through `changed`. Returns at once: the steps run
// from callbacks on the default main context, and a failure among them comes as SetupFailed.
// Null with *error only when another instance holds the token's lock or there is no session
// bus to reach. Call it on the thread that serves the default main context.
std::unique_ptr<RemoteDesktopSession> BeginRemoteDesktopSession(PortalOptions options,
                                                                std::string* error);

// The same for the program's start, before its loop runs: serves the default main context
// until Start is answered, so that the caller knows whether the portal can be used at all.
// Null with *error (the D-Bus error's text kept) when the portal is missing or too old, a call
// fails or times out, or another instance holds the token's lock; SetupFailed is not sent.
// *turnedDown (may be null) tells a request the portal answered with a refusal (GNOME refuses
// CreateSession while the screen is locked) from the other failures.
std::unique_ptr<RemoteDesktopSession> StartRemoteDesktopSession(PortalOptions options,
                                                                std::string* error,
                                                                bool* turnedDown = nullptr);

}  // namespace tolvane
