// Which keystroke output --output=auto takes, decided from the session alone so that every
// session can be checked without one. XTest reaches only X11 programs: in a Wayland session
// the outputs that reach native windows come first and X11 last, with a warning.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace tolvane {

struct SessionFacts {
  std::string sessionType;           // XDG_SESSION_TYPE
  std::string waylandDisplay;        // WAYLAND_DISPLAY
  std::string display;               // DISPLAY
  bool compositorReachable = false;  // the socket WAYLAND_DISPLAY names exists
  std::string compositor;            // the program listening there ("gnome-shell"), if known
  bool libeiBuilt = false;           // this build can type through the desktop's portal
};

// The outputs to try, best first.
std::vector<OutputKind> AutoOutputOrder(const SessionFacts& session);

struct OutputDecision {
  std::optional<OutputKind> chosen;
  std::string line;     // the output and why, said once at start; or why there is none
  std::string warning;  // set when the output misses native Wayland windows: with the fix
};

// Tries AutoOutputOrder's outputs through `open` (true: usable; false with *why) and keeps
// the first that opens.
using OpenOutput = std::function<bool(OutputKind kind, std::string* why)>;
OutputDecision DecideAutoOutput(const SessionFacts& session, const OpenOutput& open);
// The same over the outputs that come after `after` in that order: where auto goes on when
// an output fails once it has been taken.
OutputDecision DecideAutoOutputAfter(OutputKind after, const SessionFacts& session,
                                     const OpenOutput& open);

const char* OutputName(OutputKind kind);

}  // namespace tolvane
