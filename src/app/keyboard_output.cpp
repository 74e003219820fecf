#include "app/keyboard_output.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "app/output_choice.h"
#include "platform/desktop_layout.h"
#include "platform/desktop_notification.h"
#include "platform/glib/glib_timers.h"
#include "platform/libei/libei_keyboard.h"
#include "platform/portal/portal_keyboard.h"
#include "platform/trace/trace_keyboard.h"
#include "platform/uinput/uinput_keyboard.h"
#include "platform/wayland/compositor_name.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "platform/x11/x11_keyboard.h"

namespace tolvane {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The compositor's socket, as its clients find it; empty outside a Wayland session.
std::string WaylandSocket() {
  const std::string display = Env("WAYLAND_DISPLAY");
  if (display.empty()) return {};
  return display[0] == '/' ? display : Env("XDG_RUNTIME_DIR") + "/" + display;
}

SessionFacts SessionFromEnvironment() {
  SessionFacts facts;
  facts.sessionType = Env("XDG_SESSION_TYPE");
  facts.waylandDisplay = Env("WAYLAND_DISPLAY");
  facts.display = Env("DISPLAY");
  if (!facts.waylandDisplay.empty()) {
    const std::string socket = WaylandSocket();
    struct stat info {};
    facts.compositorReachable = stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    if (facts.compositorReachable) facts.compositor = CompositorName(socket);
  }
  facts.libeiBuilt = LibeiBuiltIn();
  return facts;
}

void SayLine(const std::string& line) {
  std::cerr << "tolvane: " << line << "\n";
}

// --layout wins; otherwise the desktop's layout, followed while the program runs.
std::unique_ptr<LayoutFollower> MakeLayout(const std::string& layoutArg, std::string* error) {
  if (layoutArg.empty()) {
    return std::make_unique<LayoutFollower>(MakeDesktopLayoutSource(), [](const std::string& l) {
      std::cerr << "tolvane: " << l << '\n';
    });
  }
  auto layout = XkbLayout::FromLayoutArgument(layoutArg, error);
  return layout ? std::make_unique<LayoutFollower>(std::move(layout)) : nullptr;
}

std::unique_ptr<KeyboardApi> MakeUinput(const std::string& layoutArg, std::string* error) {
  auto layout = MakeLayout(layoutArg, error);
  return layout ? MakeUinputKeyboard(std::move(layout), error) : nullptr;
}

// The virtual keyboard says when its compositor goes away or comes back, while running.
WaylandVkOptions VkOptions() {
  WaylandVkOptions options;
  options.say = SayLine;
  return options;
}

// The compositor reads this device's keys through the keymap it uploads, so the desktop's
// layout at start serves; --layout wins.
std::unique_ptr<KeyboardApi> MakeWaylandVk(const std::string& layoutArg, std::string* error) {
  if (!layoutArg.empty()) return MakeWaylandVkKeyboard(layoutArg, VkOptions(), error);
  const LayoutChoice choice = MakeDesktopLayoutSource()->Current();
  auto layout = XkbLayout::FromNames(choice.names.layout, choice.names.variant, error);
  return layout ? MakeWaylandVkKeyboard(std::move(layout), VkOptions(), error) : nullptr;
}

// The group of the compositor's keymap to type with: the one --layout names, else the
// desktop's active layout, asked at every new device.
std::function<std::string()> ActiveLayout(const std::string& layoutArg) {
  if (!layoutArg.empty()) return [layoutArg] { return layoutArg; };
  std::shared_ptr<DesktopLayoutSource> desktop = MakeDesktopLayoutSource();
  return [desktop] {
    const XkbNames names = desktop->Current().names;
    return names.variant.empty() ? names.layout : names.layout + ":" + names.variant;
  };
}

// libei on the EIS connections of a RemoteDesktop portal session: the desktop asks the user
// once, and the grant is kept beside the settings. `fallback` is where auto goes on when the
// portal fails at the start.
std::unique_ptr<KeyboardApi> MakeLibei(
    const CommandLine& line, const std::string& settingsDir, const SessionStateApi* session,
    std::function<std::unique_ptr<KeyboardApi>(std::string*)> fallback, std::string* error) {
  if (!LibeiBuiltIn()) return MakeLibeiKeyboard({}, {}, error);
  LibeiOptions libei;
  libei.activeLayout = ActiveLayout(line.layout);
  libei.say = [](const std::string& l) { SayLine("libei: " + l); };
  PortalKeyboardParts parts;
  parts.openGranted = [libei](EisConnect connect, std::function<void(const std::string&)> lost,
                              std::function<void(const std::string&)> ready,
                              std::string* why) mutable {
    libei.lost = std::move(lost);
    libei.ready = std::move(ready);
    return MakeLibeiKeyboard(std::move(connect), libei, why);
  };
  parts.fallback = std::move(fallback);
  // The window program may have no terminal to read: the desktop shows these.
  std::shared_ptr<DesktopNotifier> notifier;
  if (!line.headless) {
    notifier = std::make_shared<DesktopNotifier>(
        "Tolvane", [](const std::string& why) { SayLine("cannot show a notification: " + why); });
  }
  parts.say = [notifier](const std::string& l) {
    SayLine(l);
    if (notifier) notifier->Send("Tolvane", l);
  };
  parts.makeTimers = [](TimerSink& sink) { return std::make_unique<GlibTimers>(sink); };
  if (const std::string socket = WaylandSocket(); !socket.empty()) {
    parts.compositorThere = [socket](std::string* why) { return CompositorListens(socket, why); };
  }
  PortalOptions portal;
  portal.say = SayLine;
  // One lock for the whole run: every renewal holds the grant the first session took.
  if (!settingsDir.empty()) {
    portal.tokens = std::make_shared<PortalTokenFile>(settingsDir + "/remote-desktop.token");
  }
  return MakePortalKeyboard(
      // Kept for the sessions that renew this one, long after this function returned.
      [portal](PortalSessionEvents events, bool waitForSetup, std::string* e,
               bool* turnedDown) mutable {
        portal.changed = std::move(events.changed);
        portal.portalBack = std::move(events.portalBack);
        return waitForSetup ? StartRemoteDesktopSession(portal, e, turnedDown)
                            : BeginRemoteDesktopSession(portal, e);
      },
      std::move(parts), session, error);
}

// One output of auto's order, opened on its turn.
bool OpenForAuto(OutputKind kind, const CommandLine& line, const std::string& settingsDir,
                 const SessionFacts& session, const SessionStateApi* state,
                 std::unique_ptr<KeyboardApi>* opened, std::string* reason) {
  switch (kind) {
    case OutputKind::X11:
      *opened = MakeX11Keyboard(reason);
      break;
    case OutputKind::Uinput:
      *opened = MakeUinput(line.layout, reason);
      break;
    case OutputKind::WaylandVk:
      *opened = MakeWaylandVk(line.layout, reason);
      break;
    case OutputKind::Libei: {
      // A portal that fails once started hands over to the rest of the order.
      auto fallback = [line, settingsDir, session, state](std::string* said) {
        std::unique_ptr<KeyboardApi> next;
        *said =
            DecideAutoOutputAfter(OutputKind::Libei, session, [&](OutputKind k, std::string* r) {
              return OpenForAuto(k, line, settingsDir, session, state, &next, r);
            }).line;
        return next;
      };
      *opened = MakeLibei(line, settingsDir, state, fallback, reason);
      break;
    }
    case OutputKind::Trace:
    case OutputKind::Auto:
      *reason = "never chosen by auto";
      break;
  }
  return *opened != nullptr;
}

}  // namespace

std::unique_ptr<KeyboardApi> MakeKeyboardOutput(const CommandLine& line,
                                                const std::string& settingsDir, std::ostream& trace,
                                                const SessionStateApi* sessionState,
                                                std::string* error, OutputNotes* notes) {
  std::string why;
  std::unique_ptr<KeyboardApi> keyboard;
  switch (line.output) {
    case OutputKind::Trace:
      if (auto layout = MakeLayout(line.layout, &why))
        keyboard = MakeTraceKeyboard(trace, std::move(layout));
      if (!keyboard) *error = "trace output: " + why;
      return keyboard;
    case OutputKind::X11:
      keyboard = MakeX11Keyboard(&why);
      if (!keyboard) *error = "X11 output: " + why;
      return keyboard;
    case OutputKind::Uinput:
      keyboard = MakeUinput(line.layout, &why);
      if (!keyboard) *error = "uinput output: " + why;
      return keyboard;
    case OutputKind::WaylandVk:
      keyboard = MakeWaylandVk(line.layout, &why);
      if (!keyboard) *error = "wayland-vk output: " + why;
      return keyboard;
    case OutputKind::Libei:
      keyboard = MakeLibei(line, settingsDir, sessionState, nullptr, &why);
      if (!keyboard) *error = "libei output: " + why;
      return keyboard;
    case OutputKind::Auto:
      break;
  }
  const SessionFacts session = SessionFromEnvironment();
  const OutputDecision decision =
      DecideAutoOutput(session, [&](OutputKind kind, std::string* reason) {
        return OpenForAuto(kind, line, settingsDir, session, sessionState, &keyboard, reason);
      });
  if (!decision.chosen) *error = decision.line;
  notes->line = decision.line;
  notes->warning = decision.warning;
  return keyboard;
}

}  // namespace tolvane
