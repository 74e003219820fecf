#include "app/command_line.h"

#include <string_view>

#include "common/version.h"

namespace tolvane {

namespace {

// Qt's own options that take a value; their value must not be read as ours.
bool IsQtOptionWithValue(std::string_view arg) {
  for (std::string_view opt : {"-platform", "-display", "-geometry", "-style", "-stylesheet",
                               "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
                               "-platformpluginpath", "-platformtheme", "-plugin", "-session"}) {
    if (arg == opt) return true;
  }
  return false;
}

std::optional<OutputKind> ParseOutput(std::string_view value) {
  if (value == "auto") return OutputKind::Auto;
  if (value == "x11") return OutputKind::X11;
  if (value == "uinput") return OutputKind::Uinput;
  if (value == "trace") return OutputKind::Trace;
  if (value == "wayland-vk") return OutputKind::WaylandVk;
  return std::nullopt;
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (IsQtOptionWithValue(arg)) ++i;
      if (!arg.empty() && arg[0] == '-') continue;
      return {std::nullopt, "unexpected argument '" + std::string(arg) + "'"};
    }
    std::string_view name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    auto noValue = [&](bool& flag) -> bool {
      if (value) return false;
      flag = true;
      return true;
    };
    if (name == "--headless") {
      if (!noValue(line.headless)) return {std::nullopt, "--headless takes no value"};
    } else if (name == "--list-ports") {
      if (!noValue(line.listPorts)) return {std::nullopt, "--list-ports takes no value"};
    } else if (name == "--help") {
      if (!noValue(line.help)) return {std::nullopt, "--help takes no value"};
    } else if (name == "--version") {
      if (!noValue(line.version)) return {std::nullopt, "--version takes no value"};
    } else if (name == "--output") {
      const auto v = takeValue();
      const auto kind = v ? ParseOutput(*v) : std::nullopt;
      if (!kind) return {std::nullopt, "--output must be auto, x11, uinput, wayland-vk or trace"};
      line.output = *kind;
    } else if (name == "--layout") {
      const auto v = takeValue();
      if (!v || v->empty() || v->front() == ':')
        return {std::nullopt, "--layout needs LAYOUT[:VARIANT]"};
      line.layout = *v;
    } else if (name == "--config-dir") {
      const auto v = takeValue();
      if (!v || v->empty()) return {std::nullopt, "--config-dir needs a folder"};
      line.configDir = *v;
    } else {
      return {std::nullopt, "unknown option '" + std::string(name) + "'"};
    }
  }
  return {line, {}};
}

const char* UsageText() {
  return "Usage: tolvane [OPTION]...\n"
         "Types the barcodes of a serial scanner into the focused window.\n"
         "With no option: the settings window and the tray icon.\n"
         "\n"
         "  --headless             no window and no tray; runs until SIGINT or SIGTERM\n"
         "  --output=KIND          where keystrokes go: auto (default: in a Wayland session\n"
         "                         the compositor's virtual keyboard when it has one, then\n"
         "                         uinput, then X11; otherwise X11 when a display is\n"
         "                         reachable, then uinput), x11, uinput, wayland-vk (the\n"
         "                         virtual keyboard of wlroots compositors such as sway and\n"
         "                         cage), or trace (one line per key event on standard output)\n"
         "  --layout=LAYOUT[:VARIANT]  keyboard layout for uinput, wayland-vk and trace;\n"
         "                         default: the desktop's active one (GNOME input sources,\n"
         "                         KDE's kxkbrc), followed when the user switches, else the\n"
         "                         system's (localed, /etc/default/keyboard), else us\n"
         "  --config-dir=DIR       folder of tolvane.ini and ports/\n"
         "  --list-ports           print the COM port map and exit\n"
         "  --help                 print this help and exit\n"
         "  --version              print the version and exit\n";
}

const char* VersionText() {
  return "tolvane " TOLVANE_VERSION "\n";
}

}  // namespace tolvane
