#include "app/output_choice.h"

#include <algorithm>

namespace tolvane {
namespace {

bool IsWayland(const SessionFacts& s) {
  if (s.sessionType == "wayland") return true;
  // A terminal started before logind set the type still names the compositor.
  return s.sessionType != "x11" && !s.waylandDisplay.empty();
}

std::string SessionText(const SessionFacts& s) {
  if (IsWayland(s)) {
    std::string text = s.sessionType == "wayland"
                           ? "a Wayland session (XDG_SESSION_TYPE=wayland)"
                           : "a Wayland session (WAYLAND_DISPLAY=" + s.waylandDisplay + ")";
    if (!s.compositor.empty()) text += ", compositor " + s.compositor;
    if (!s.compositorReachable)
      text += s.waylandDisplay.empty()
                  ? ", though WAYLAND_DISPLAY is not set"
                  : ", though no compositor listens at WAYLAND_DISPLAY=" + s.waylandDisplay;
    return text;
  }
  if (s.sessionType == "x11") return "an X11 session (XDG_SESSION_TYPE=x11)";
  if (!s.display.empty()) return "a display at DISPLAY=" + s.display;
  return "no graphical session";
}

}  // namespace

std::vector<OutputKind> AutoOutputOrder(const SessionFacts& session) {
  // X11 needs a display to connect to; uinput needs nothing from the session.
  const bool x11 = !session.display.empty();
  if (IsWayland(session)) {
    std::vector<OutputKind> order;
    // The desktop's grant first: it asks the user, and the keys go through the keymap the
    // compositor itself hands out.
    if (session.libeiBuilt) order.push_back(OutputKind::Libei);
    // Then the compositor's own way: no udev rule, and the keys go through its keymap.
    if (session.compositorReachable) order.push_back(OutputKind::WaylandVk);
    order.push_back(OutputKind::Uinput);
    if (x11) order.push_back(OutputKind::X11);
    return order;
  }
  if (x11) return {OutputKind::X11, OutputKind::Uinput};
  return {OutputKind::Uinput};
}

namespace {

OutputDecision Decide(const std::vector<OutputKind>& order, const SessionFacts& session,
                      const OpenOutput& open) {
  std::string failures;
  for (OutputKind kind : order) {
    std::string why;
    if (!open(kind, &why)) {
      failures += std::string(failures.empty() ? "" : "; ") + OutputName(kind) + ": " + why;
      continue;
    }
    OutputDecision decision{
        kind, std::string("typing through ") + OutputName(kind) + ": " + SessionText(session), ""};
    if (kind == OutputKind::X11 && IsWayland(session)) {
      decision.line += "; only X11 programs receive the barcodes, native Wayland windows do not";
      decision.warning = "Barcodes reach only X11 programs in this Wayland session. " + failures;
    }
    // Last, since an output's reason may run to several sentences.
    if (!failures.empty()) decision.line += ". Passed over " + failures;
    return decision;
  }
  return {std::nullopt,
          "no way to type keystrokes in " + SessionText(session) + ": " + failures +
              " (see --output, and the README on uinput permissions)",
          ""};
}

}  // namespace

OutputDecision DecideAutoOutput(const SessionFacts& session, const OpenOutput& open) {
  return Decide(AutoOutputOrder(session), session, open);
}

OutputDecision DecideAutoOutputAfter(OutputKind after, const SessionFacts& session,
                                     const OpenOutput& open) {
  std::vector<OutputKind> order = AutoOutputOrder(session);
  const auto it = std::find(order.begin(), order.end(), after);
  order.erase(order.begin(), it == order.end() ? it : it + 1);
  return Decide(order, session, open);
}

const char* OutputName(OutputKind kind) {
  switch (kind) {
    case OutputKind::X11:
      return "X11 (XTest)";
    case OutputKind::Uinput:
      return "uinput";
    case OutputKind::Trace:
      return "trace";
    case OutputKind::WaylandVk:
      return "the compositor's virtual keyboard";
    case OutputKind::Libei:
      return "libei (the desktop's RemoteDesktop portal)";
    case OutputKind::Auto:
      break;
  }
  return "auto";
}

}  // namespace tolvane
