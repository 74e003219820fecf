#include "app/keyboard_output.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "app/output_choice.h"
#include "platform/desktop_layout.h"
#include "platform/trace/trace_keyboard.h"
#include "platform/uinput/uinput_keyboard.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "platform/x11/x11_keyboard.h"

namespace tolvane {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

SessionFacts SessionFromEnvironment() {
  SessionFacts facts{Env("XDG_SESSION_TYPE"), Env("WAYLAND_DISPLAY"), Env("DISPLAY"), false};
  if (!facts.waylandDisplay.empty()) {
    const std::string socket = facts.waylandDisplay[0] == '/'
                                   ? facts.waylandDisplay
                                   : Env("XDG_RUNTIME_DIR") + "/" + facts.waylandDisplay;
    struct stat info {};
    facts.compositorReachable = stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  }
  return facts;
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
  options.report = [](const std::string& line) { std::cerr << "tolvane: " << line << "\n"; };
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

}  // namespace

std::unique_ptr<KeyboardApi> MakeKeyboardOutput(const CommandLine& line, std::ostream& trace,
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
    case OutputKind::Auto:
      break;
  }
  // Each output auto may take, opened on its turn; the order is AutoOutputOrder's.
  const OutputDecision decision =
      DecideAutoOutput(SessionFromEnvironment(), [&](OutputKind kind, std::string* reason) {
        switch (kind) {
          case OutputKind::X11:
            keyboard = MakeX11Keyboard(reason);
            break;
          case OutputKind::Uinput:
            keyboard = MakeUinput(line.layout, reason);
            break;
          case OutputKind::WaylandVk:
            keyboard = MakeWaylandVk(line.layout, reason);
            break;
          case OutputKind::Trace:
          case OutputKind::Auto:
            *reason = "never chosen by auto";
            break;
        }
        return keyboard != nullptr;
      });
  if (!decision.chosen) *error = decision.line;
  notes->line = decision.line;
  notes->warning = decision.warning;
  return keyboard;
}

}  // namespace tolvane
