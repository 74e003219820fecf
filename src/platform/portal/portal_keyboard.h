// Typing through the desktop's grant. The portal session is asked for at start; while the user
// has not answered, and after they said no, barcodes are dropped: never typed later, never typed
// another way. A session the desktop ended (a lock on GNOME, a restarted compositor) is made
// again with the kept grant once the session can take keys, in the background. A portal that
// fails at the first start hands over to the next output, once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/say.h"
#include "platform/keyboard_api.h"
#include "platform/portal/remote_desktop_portal.h"
#include "platform/session_state.h"
#include "platform/timer_api.h"

namespace tolvane {

// Hands out an EIS connection of the granted session: a descriptor, or -1 with *why.
using EisConnect = std::function<int(std::string* why)>;

struct PortalKeyboardParts {
  // The keyboard on the granted session (libei). `connect` hands out the session's connection
  // once; asked again (the connection was lost), it answers -1 and a new session is made with
  // the kept grant in the background. `lost` is for the keyboard to say that its connection
  // ended between barcodes. `ready` is for it to say, later from the loop or before it
  // returns, that it types ("") or why it never will; only the first answer counts. Null with
  // *why.
  std::function<std::unique_ptr<KeyboardApi>(
      EisConnect connect, std::function<void(const std::string& why)> lost,
      std::function<void(const std::string& failure)> ready, std::string* why)>
      openGranted;
  // The output to take when the portal fails; empty when there is none to take. *line says
  // which output it is, or why none could be opened.
  std::function<std::unique_ptr<KeyboardApi>(std::string* line)> fallback;
  // The changes the user must learn of (waiting for the dialog, allowed, refused, ended, handed
  // over). Barcodes dropped meanwhile are counted by whoever types them: BeginTyping says why.
  Say say;
  // The timers that pace the renewals (the first at once, a failed one again after 2 s, doubling
  // up to 60 s), made for the keyboard's own sink; empty: a renewal is tried only when the
  // session unlocks.
  std::function<std::unique_ptr<TimerApi>(TimerSink& sink)> makeTimers;
  // Whether the desktop's compositor is there to make a session with (empty: always). A
  // renewal asks the portal only then: GNOME's portal back-end, started by a request while
  // its compositor restarts, comes up without remote desktop until it is started again.
  std::function<bool(std::string* why)> compositorThere;
};

// What a session is started with: its changes of state, and the portal coming back.
struct PortalSessionEvents {
  std::function<void(PortalState, const std::string&)> changed;
  std::function<void()> portalBack;
};

// Starts a session with `events` as PortalOptions::changed and ::portalBack. waitForSetup: at
// the program's start, the set-up is waited for and a failed one answers null with *error
// (*turnedDown: the portal answered a request with a refusal); otherwise it runs in the
// background and a failure comes as SetupFailed. Null with *error also when the session cannot
// be begun at all (another instance holds the grant).
using PortalSessionStarter = std::function<std::unique_ptr<RemoteDesktopSession>(
    PortalSessionEvents events, bool waitForSetup, std::string* error, bool* turnedDown)>;

// The first renewal after a failed one waits this long; each failure doubles it, up to the
// most.
inline constexpr std::uint32_t PORTAL_RETRY_FIRST_MS = 2000;
inline constexpr std::uint32_t PORTAL_RETRY_MOST_MS = 60000;

// session (may be null): a refusal while it is blocked (a locked screen makes GNOME turn down
// CreateSession) means waiting for it to take keys again, not failing.
std::unique_ptr<KeyboardApi> MakePortalKeyboard(const PortalSessionStarter& start,
                                                PortalKeyboardParts parts,
                                                const SessionStateApi* session, std::string* error);

}  // namespace tolvane
