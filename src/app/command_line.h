// The Linux command line. With no option the program is the tray dialog; the options pick
// another host, another keystroke output or another settings folder.
#pragma once

#include <optional>
#include <string>

namespace tolvane {

enum class OutputKind { Auto, X11, Uinput, Trace, WaylandVk };

struct CommandLine {
  bool headless = false;
  OutputKind output = OutputKind::Auto;
  std::string layout;     // LAYOUT[:VARIANT], empty: the system's configuration
  std::string configDir;  // empty: beside the executable or the XDG folder
  bool listPorts = false;
  bool help = false;
  bool version = false;
};

struct ParseResult {
  std::optional<CommandLine> line;
  std::string error;  // set when line is empty
};

// Accepts "--opt=value" and "--opt value". Arguments Qt takes for itself ("-platform xcb",
// "-display :1", ...) are left for Qt and skipped here.
ParseResult ParseCommandLine(int argc, const char* const* argv);

const char* UsageText();
const char* VersionText();

}  // namespace tolvane
