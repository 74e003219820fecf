// The command line. With no option the program is the tray dialog; the options pick another
// host, another keystroke output or another settings folder (Linux), and how barcodes' bytes
// become characters (both systems).
#pragma once

#include <optional>
#include <string>

#include "common/control_keys.h"
#include "common/pacing.h"
#include "common/shaping.h"
#include "keys/keystroke_emitter.h"

namespace tolvane {

enum class OutputKind { Auto, X11, Uinput, Trace, WaylandVk, Libei };

struct CommandLine {
  bool headless = false;
  OutputKind output = OutputKind::Auto;
  std::string layout;     // LAYOUT[:VARIANT], empty: the system's configuration
  std::string configDir;  // empty: beside the executable or the XDG folder
  Utf8Mode utf8 = Utf8Mode::Auto;
  PacingOverride pacing = {};  // --key-delay-ms, --suffix-delay-ms
  // --control-keys: over the settings file's [CONTROLKEYS] for this run; never saved.
  std::optional<ControlKeys> controlKeys;
  // --strip-aim, --duplicate-ms, --replace (each one a rule; together they stand for the
  // file's rules), --template: over the settings file's for this run; never saved.
  ShapingOverride shaping = {};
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

// The Windows program takes the same command line; the options that pick a Linux host, output
// or folder are refused there. Empty when the line suits Windows, else what is wrong.
std::string WindowsCommandLineError(const CommandLine& line);
const char* WindowsUsageText();
const char* VersionText();

}  // namespace tolvane
