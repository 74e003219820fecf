/*
 * Turns argv into a CommandLine, or into an error text at the first argument it cannot accept, and
 * holds the help and version texts. ParseCommandLine walks the arguments once, splits each long
 * option at its first '=' and hands the value to the small parsers here or to those for delays,
 * control keys, replace rules and templates. Nothing is printed or carried out here: help, version
 * and port listing just set flags for the caller. WindowsCommandLineError works on the filled
 * CommandLine, not on argv, so it needs a successful parse first.
 */
#include "app/command_line.h"

#include <string_view>

#include "common/version.h"
#include "keys/data_shaping.h"

namespace tolvane {

namespace {

// Qt's own options that take a value; their value must not be read as ours.
bool IsQtOptionWithValue(std::string_view arg) {
  // The whole argument must match: "-platform" takes the next argument with it, while
  // "-platform=xcb" matches nothing here and is skipped alone. A Qt option with a separate value
  // that is not in this list would have that value refused as an unexpected argument.
  for (std::string_view opt : {"-platform", "-display", "-geometry", "-style", "-stylesheet",
                               "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
                               "-platformpluginpath", "-platformtheme", "-plugin", "-session"}) {
    if (arg == opt) return true;
  }
  return false;
}

// The match is exact and case-sensitive, so "X11" gives nullopt. A new kind also has to be added
// to the error text in ParseCommandLine and to UsageText, which spell out the same names by hand.
std::optional<OutputKind> ParseOutput(std::string_view value) {
  if (value == "auto") return OutputKind::Auto;
  if (value == "x11") return OutputKind::X11;
  if (value == "uinput") return OutputKind::Uinput;
  if (value == "trace") return OutputKind::Trace;
  if (value == "wayland-vk") return OutputKind::WaylandVk;
  if (value == "libei") return OutputKind::Libei;
  return std::nullopt;
}

// As with ParseOutput, nullopt stands for an unknown word, and an empty value ends there too.
std::optional<Utf8Mode> ParseUtf8(std::string_view value) {
  if (value == "auto") return Utf8Mode::Auto;
  if (value == "off") return Utf8Mode::Off;
  return std::nullopt;
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv) {
  // Starts from the defaults, so an option that is not given keeps its default. A repeated option
  // overwrites the earlier one ("--output=x11 --output=trace" gives Trace), except --replace,
  // which adds a rule each time.
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Arguments that do not begin with two dashes are Qt's or a mistake. A bare "--" passes this
    // test and ends as an unknown option.
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      // Steps over the option's value; arg still views the option itself, so the test for '-'
      // below is not affected. When the option is the last argument, i passes argc and the loop
      // simply ends.
      if (IsQtOptionWithValue(arg)) ++i;
      if (!arg.empty() && arg[0] == '-') continue;
      return {std::nullopt, "unexpected argument '" + std::string(arg) + "'"};
    }
    std::string_view name = arg;
    std::optional<std::string> value;
    // Only the first '=' splits, because a value may hold more of them: "--replace=A => B" gives
    // the name "--replace" and the value "A => B".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    // Prefers the value after '='; even an empty one counts, so "--layout=" does not reach for the
    // next argument. Otherwise it consumes the next argument whatever it looks like and moves i,
    // so a branch must call it no more than once.
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    // Refuses any '=' form, "--headless=" included, and then leaves the flag untouched.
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
      // A missing value and an unknown one both become nullopt here, so one error text serves
      // both. The other options that take a value follow the same pattern.
      const auto kind = v ? ParseOutput(*v) : std::nullopt;
      if (!kind)
        return {std::nullopt, "--output must be auto, x11, uinput, wayland-vk, libei or trace"};
      line.output = *kind;
    } else if (name == "--utf8") {
      const auto v = takeValue();
      const auto mode = v ? ParseUtf8(*v) : std::nullopt;
      if (!mode) return {std::nullopt, "--utf8 must be auto or off"};
      line.utf8 = *mode;
    } else if (name == "--key-delay-ms" || name == "--suffix-delay-ms") {
      // The two delays share this branch; key picks the upper limit here and the target field at
      // the end. The error names the option as typed and takes its limit from the same constant
      // that the check uses.
      const bool key = name == "--key-delay-ms";
      const std::uint32_t max = key ? kMaxKeyDelayMs : kMaxSuffixDelayMs;
      const auto v = takeValue();
      const auto ms = v ? ParseDelayMs(*v, max) : std::nullopt;
      if (!ms) {
        return {std::nullopt, std::string(name) +
                                  " needs a whole number of milliseconds from 0 to " +
                                  std::to_string(max)};
      }
      (key ? line.pacing.keyDelayMs : line.pacing.suffixDelayMs) = *ms;
    } else if (name == "--control-keys") {
      const auto v = takeValue();
      const auto keys = v ? ParseControlKeysOption(*v) : std::nullopt;
      if (!keys) return {std::nullopt, "--control-keys must be guard or all"};
      line.controlKeys = *keys;
    } else if (name == "--strip-aim") {
      const auto v = takeValue();
      // Compared as text, so "01", "true" or an empty value is refused.
      if (!v || (*v != "0" && *v != "1")) return {std::nullopt, "--strip-aim must be 0 or 1"};
      line.shaping.stripAim = *v == "1";
    } else if (name == "--duplicate-ms") {
      const auto v = takeValue();
      const auto ms = v ? ParseDelayMs(*v, kMaxDuplicateMs) : std::nullopt;
      if (!ms) {
        return {std::nullopt, "--duplicate-ms needs a whole number of milliseconds from 0 to " +
                                  std::to_string(kMaxDuplicateMs)};
      }
      line.shaping.duplicateMs = *ms;
    } else if (name == "--replace") {
      const auto v = takeValue();
      // The rule is parsed here just to check it, so that a bad one stops the program's start with
      // a message; what is stored is the text as typed.
      if (!v || !ParseReplaceRule(*v)) {
        return {std::nullopt,
                "--replace needs a rule FIND => REPLACEMENT (bytes as \\xNN, keys as {TAB})"};
      }
      // The list comes into being with the first rule, so without --replace it stays unset rather
      // than empty. Rules keep their order on the command line.
      if (!line.shaping.replace) line.shaping.replace.emplace();
      line.shaping.replace->push_back(*v);
    } else if (name == "--template") {
      const auto v = takeValue();
      // Checked by parsing and then kept as text, like a replace rule.
      if (!v || !ParseTemplate(*v)) {
        return {std::nullopt, "--template needs a text with {DATA} (keys as {TAB})"};
      }
      line.shaping.templateText = *v;
    } else if (name == "--layout") {
      const auto v = takeValue();
      // A leading ':' would be a variant without a layout. Whether the layout or variant exists is
      // not checked here.
      if (!v || v->empty() || v->front() == ':')
        return {std::nullopt, "--layout needs LAYOUT[:VARIANT]"};
      line.layout = *v;
    } else if (name == "--config-dir") {
      const auto v = takeValue();
      if (!v || v->empty()) return {std::nullopt, "--config-dir needs a folder"};
      line.configDir = *v;
    } else {
      // Shows the name without its value: "--foo=1" is reported as '--foo'.
      return {std::nullopt, "unknown option '" + std::string(name) + "'"};
    }
  }
  // Reached only when every argument was accepted, so "--help --foo" still fails on the second
  // argument.
  return {line, {}};
}

// The ranges are plain text here, while ParseCommandLine checks against the kMax constants; a
// changed limit has to be changed here and in WindowsUsageText as well.
const char* UsageText() {
  return "Usage: tolvane [OPTION]...\n"
         "Types the barcodes of a serial scanner into the focused window.\n"
         "With no option: the settings window and the tray icon.\n"
         "\n"
         "  --headless             no window and no tray; runs until SIGINT or SIGTERM\n"
         "  --output=KIND          where keystrokes go: auto (default: in a Wayland session\n"
         "                         libei through the desktop's RemoteDesktop portal, then the\n"
         "                         compositor's virtual keyboard, then uinput, then X11;\n"
         "                         otherwise X11 when a display is reachable, then uinput),\n"
         "                         x11, uinput, libei (GNOME, KDE Plasma: the desktop asks\n"
         "                         once), wayland-vk (the virtual keyboard of wlroots\n"
         "                         compositors such as sway and cage), or trace (one line per\n"
         "                         key event on standard output)\n"
         "  --layout=LAYOUT[:VARIANT]  keyboard layout for uinput, wayland-vk and trace,\n"
         "                         and the group of the compositor's keymap for libei;\n"
         "                         default: the desktop's active one (GNOME input sources,\n"
         "                         KDE's kxkbrc), followed when the user switches, else the\n"
         "                         system's (localed, /etc/default/keyboard), else us\n"
         "  --config-dir=DIR       folder of tolvane.ini and ports/\n"
         "  --utf8=MODE            auto (default): a barcode that is UTF-8 with at least one\n"
         "                         multi-byte character is typed as that text; off: every\n"
         "                         byte is one Windows-1252 character (for scanners that\n"
         "                         send accented code-page text)\n"
         "  --key-delay-ms=N       pause N ms (0 to 1000) after each typed character and\n"
         "                         each suffix key, for targets that lose keys typed at\n"
         "                         full speed (remote desktops, busy browsers)\n"
         "  --suffix-delay-ms=N    pause N ms (0 to 5000) before the suffix keys, so that a\n"
         "                         form takes the whole barcode before its Enter\n"
         "                         (both default to tolvane.ini's [KEYDELAY] and\n"
         "                         [SUFFIXDELAY], else 0; never written to the file)\n"
         "  --control-keys=MODE    guard (default): a barcode's control bytes that would\n"
         "                         press shortcuts (0x0C Ctrl+L, 0x16 Ctrl+V, 0x1B Escape)\n"
         "                         are left out and said; Tab, Enter, a kept line feed and\n"
         "                         the data separators are typed; all: every control byte\n"
         "                         is typed as a key (default: tolvane.ini's [CONTROLKEYS];\n"
         "                         never written to the file)\n"
         "  --strip-aim=0|1        1: a leading AIM identifier (]C1, ]Q3) is not typed\n"
         "  --duplicate-ms=N       the same barcode again within N ms (0 to 60000) is not\n"
         "                         typed\n"
         "  --replace=RULE         FIND => REPLACEMENT on each barcode (\\x1D => {TAB});\n"
         "                         repeat for more rules\n"
         "  --template=TEXT        what is typed for each barcode, {DATA} standing for it\n"
         "                         ({F2}{DATA}); {AIM}, {DATE}, {TIME} and key names\n"
         "                         (these four default to tolvane.ini's [STRIPAIM],\n"
         "                         [DUPLICATE], [REPLACE] and [TEMPLATE]; never written)\n"
         "  --list-ports           print the COM port map and exit\n"
         "  --help                 print this help and exit\n"
         "  --version              print the version and exit\n";
}

// Names the first offending option in the order below, not in the order typed: "--layout=us
// --headless" reports --headless. Options are recognised by a field that differs from its default.
// For layout and configDir a non-empty test is enough, since the parser refuses empty values for
// both.
std::string WindowsCommandLineError(const CommandLine& line) {
  const char* linuxOnly = line.headless                     ? "--headless"
                          : line.output != OutputKind::Auto ? "--output"
                          : !line.layout.empty()            ? "--layout"
                          : !line.configDir.empty()         ? "--config-dir"
                          : line.listPorts                  ? "--list-ports"
                                                            : nullptr;
  if (!linuxOnly) return {};
  return std::string(linuxOnly) + " is an option of the Linux program only";
}

// Leaves out the five options that WindowsCommandLineError refuses; a new option shared by both
// systems belongs in both texts.
const char* WindowsUsageText() {
  return "Usage: tolvane.exe [OPTION]...\n"
         "Types the barcodes of a serial scanner into the focused window.\n"
         "\n"
         "  --utf8=MODE    auto (default): a barcode that is UTF-8 with at least one\n"
         "                 multi-byte character is typed as that text; off: every byte\n"
         "                 is one character of the system's code page (for scanners that\n"
         "                 send accented code-page text)\n"
         "  --key-delay-ms=N     pause N ms (0 to 1000) after each typed character\n"
         "                 and each suffix key\n"
         "  --suffix-delay-ms=N  pause N ms (0 to 5000) before the suffix keys\n"
         "                 (both default to tolvane.ini's [KEYDELAY] and\n"
         "                 [SUFFIXDELAY], else 0; never written to the file)\n"
         "  --control-keys=MODE  guard (default): a barcode's control bytes that\n"
         "                 would press shortcuts are left out and said; all: every\n"
         "                 control byte is typed as a key (default: tolvane.ini's\n"
         "                 [CONTROLKEYS]; never written to the file)\n"
         "  --strip-aim=0|1  1: a leading AIM identifier (]C1, ]Q3) is not typed\n"
         "  --duplicate-ms=N  the same barcode again within N ms (0 to 60000)\n"
         "                 is not typed\n"
         "  --replace=RULE FIND => REPLACEMENT on each barcode (\\x1D => {TAB});\n"
         "                 repeat for more rules\n"
         "  --template=TEXT  what is typed for each barcode ({F2}{DATA})\n"
         "                 (these four default to tolvane.ini's [STRIPAIM],\n"
         "                 [DUPLICATE], [REPLACE] and [TEMPLATE]; never written)\n"
         "  --help         show this help\n"
         "  --version      show the version\n";
}

// Joined from adjacent literals at compile time, so TOLVANE_VERSION must be a string literal.
const char* VersionText() {
  return "tolvane " TOLVANE_VERSION "\n";
}

}  // namespace tolvane
