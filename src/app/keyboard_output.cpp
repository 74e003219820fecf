#include "app/keyboard_output.h"

#include <cstdlib>
#include <iostream>

#include "platform/trace/trace_keyboard.h"
#include "platform/uinput/uinput_keyboard.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "platform/x11/x11_keyboard.h"

namespace tolvane {
namespace {

// The virtual keyboard says when its compositor goes away or comes back, while running.
WaylandVkOptions VkOptions() {
  WaylandVkOptions options;
  options.report = [](const std::string& line) { std::cerr << "tolvane: " << line << "\n"; };
  return options;
}

}  // namespace

std::unique_ptr<KeyboardApi> MakeKeyboardOutput(const CommandLine& line, std::ostream& trace,
                                                std::string* error) {
  std::string why;
  switch (line.output) {
    case OutputKind::Trace: {
      auto keyboard = MakeTraceKeyboard(trace, line.layout, &why);
      if (!keyboard) *error = "trace output: " + why;
      return keyboard;
    }
    case OutputKind::X11: {
      auto keyboard = MakeX11Keyboard(&why);
      if (!keyboard) *error = "X11 output: " + why;
      return keyboard;
    }
    case OutputKind::Uinput: {
      auto keyboard = MakeUinputKeyboard(line.layout, &why);
      if (!keyboard) *error = "uinput output: " + why;
      return keyboard;
    }
    case OutputKind::WaylandVk: {
      auto keyboard = MakeWaylandVkKeyboard(line.layout, VkOptions(), &why);
      if (!keyboard) *error = "wayland-vk output: " + why;
      return keyboard;
    }
    case OutputKind::Auto:
      break;
  }
  // Native Wayland windows are reached only through the compositor; X11 would reach only
  // the programs under XWayland.
  std::string vkWhy;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    if (auto keyboard = MakeWaylandVkKeyboard(line.layout, VkOptions(), &vkWhy)) return keyboard;
    vkWhy = "wayland-vk: " + vkWhy + "; ";
  }
  std::string x11Why = "no display (DISPLAY is not set)";
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    if (auto keyboard = MakeX11Keyboard(&x11Why)) return keyboard;
  }
  if (auto keyboard = MakeUinputKeyboard(line.layout, &why)) return keyboard;
  *error = "no way to type keystrokes: " + vkWhy + "X11: " + x11Why + "; uinput: " + why +
           " (see --output, and the README on uinput permissions)";
  return nullptr;
}

}  // namespace tolvane
