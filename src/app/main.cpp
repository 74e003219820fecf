// tolvane: the tray program, or with --headless the same engine without a window.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/gui_loader.h"
#include "app/headless/run_headless.h"
#include "app/keyboard_output.h"
#include "platform/bluez/bluez_client.h"
#include "platform/bluez/linux_serial.h"
#include "platform/posix/files/posix_exe_path.h"
#include "platform/posix/files/posix_file_api.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/timers/posix_clock.h"
#include "platform/session/glib_session_source.h"
#include "settings/settings_path.h"

namespace {

bool DisplayReachable() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  return (x && *x) || (wayland && *wayland) || (qpa && *qpa);
}

// A folder named on the command line is where the user wants the settings: one that is not a
// folder and cannot be made one is an error to report, not a reason to run unsaved.
bool ConfigDirUsable(const std::string& dir, std::string* why) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (std::filesystem::is_directory(dir)) return true;
  *why = error ? error.message() : "it is not a folder";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane;
  const ParseResult parsed = ParseCommandLine(argc, argv);
  if (!parsed.line) {
    std::cerr << "tolvane: " << parsed.error << "\nTry 'tolvane --help'.\n";
    return 2;
  }
  const CommandLine& line = *parsed.line;
  if (line.help) {
    std::cout << UsageText();
    return 0;
  }
  if (line.version) {
    std::cout << VersionText();
    return 0;
  }

  if (std::string why; !line.configDir.empty() && !ConfigDirUsable(line.configDir, &why)) {
    std::cerr << "tolvane: --config-dir " << line.configDir
              << " is not a folder and cannot be made one (" << why << ").\n";
    return 1;
  }
  PosixExePath exePath;
  PosixFileApi files;
  const SettingsLocation paths = BuildSettingsPath(exePath, files, line.configDir);
  if (paths.iniPath.empty()) {
    std::cerr << "tolvane: no folder for the settings (XDG_CONFIG_HOME and HOME are unset and "
                 "the account has no home): the defaults apply and nothing is saved; "
                 "use --config-dir=DIR\n";
  }
  // Before any thread starts (GDBus starts its own for BlueZ and the session's sources): a
  // thread made earlier would keep SIGTERM unblocked and die of it, taking the program along.
  if (line.headless && !line.listPorts && !BlockStopSignals()) return 1;
  PortMap ports(paths.configDir);
  // Bluetooth lines that belong to no port's status: each is said once, where it happens.
  const auto bluetoothNotice = [](const std::string& text) {
    std::cerr << "tolvane: " << text << "\n";
  };
  BluezClient bluez(bluetoothNotice);
  ports.SetBluetooth(&bluez, bluetoothNotice);
  bluez.Start();
  if (line.listPorts) {
    bluez.WaitForObjects(3000);
    std::cout << ports.Listing();
    return 0;
  }

  if (!line.headless && !DisplayReachable()) {
    std::cerr << "tolvane: no display to show the settings window on (DISPLAY is not set).\n"
                 "Run 'tolvane --headless' to type barcodes without a window.\n";
    return 1;
  }

  // Read before the outputs open, so that they start knowing whether the screen is locked.
  const std::unique_ptr<SessionStateApi> session = MakeGlibSessionSourceFromEnvironment(
      [](const std::string& said) { std::cerr << "tolvane: " << said << "\n"; });
  std::string error;
  OutputNotes notes;
  std::unique_ptr<KeyboardApi> keyboard =
      MakeKeyboardOutput(line, paths.configDir, std::cout, session.get(), &error, &notes);
  if (!keyboard) {
    std::cerr << "tolvane: " << error << "\n";
    return 1;
  }
  // An output the user named needs no explaining; the one auto took does.
  if (!notes.line.empty()) std::cerr << "tolvane: " << notes.line << "\n";
  LinuxSerial serial(ports, &bluez);
  char exe[4096] = {};
  exePath.ModuleFileName(exe, sizeof exe);
  PosixClock clock;
  const RunSetup setup{.serial = serial,
                       .deviceNames = &ports,
                       .keyboard = *keyboard,
                       .files = files,
                       .iniPath = paths.iniPath,
                       .appName = AppNameFromExePath(exe),
                       .exePath = exe,
                       .outputWarning = notes.warning,
                       .utf8 = line.utf8,
                       .session = session.get(),
                       .pacing = line.pacing,
                       .controlKeys = line.controlKeys,
                       .shaping = line.shaping,
                       .clock = &clock};
  if (line.headless) return RunHeadless(setup);
  const std::string folder = setup.exePath.substr(0, setup.exePath.rfind('/') + 1);
  const int code = RunGuiModule(folder, argc, argv, setup, &error);
  if (code == -1 && !error.empty()) {
    std::cerr << "tolvane: " << error
              << "\nRun 'tolvane --headless' to type barcodes without a window.\n";
    return 1;
  }
  return code;
}
