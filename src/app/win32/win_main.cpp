// tolvane.exe: the tray program on Windows. The settings live beside a portable copy, and in
// the user's local application data for an installed one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_dialog_host.h"
#include "app/win32/win32_timers.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_elevation.h"
#include "platform/win32/win32_exe_path.h"
#include "platform/win32/win32_file_api.h"
#include "platform/win32/win32_keyboard.h"
#include "platform/win32/win32_message_box.h"
#include "platform/win32/win32_serial.h"
#include "platform/win32/win32_session_watch.h"
#include "platform/win32/win32_system_dll.h"
#include "settings/settings_path.h"

namespace {

// What followed the program's name on its command line, for Windows to start it with again.
const wchar_t* ArgumentsAfterProgram(const wchar_t* line) {
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace tolvane;
  LoadLibrariesFromSystem32Only();
  // Shortcuts and the login start pass options here; a mistake in them is said in a box, since
  // a program started from a shortcut has no console to say it on.
  const ParseResult parsed = ParseCommandLine(__argc, __argv);
  const std::string wrong = parsed.line ? WindowsCommandLineError(*parsed.line) : parsed.error;
  if (!wrong.empty()) {
    const std::string text = "tolvane: " + wrong + "\n\n" + WindowsUsageText();
    ::MessageBoxA(nullptr, text.c_str(), "Tolvane", MB_OK | MB_ICONERROR);
    return 2;
  }
  if (parsed.line->help || parsed.line->version) {
    const char* text = parsed.line->help ? WindowsUsageText() : VersionText();
    ::MessageBoxA(nullptr, text, "Tolvane", MB_OK | MB_ICONINFORMATION);
    return 0;
  }

  // An installer that replaces the program closes it first (Restart Manager) and starts it
  // again afterwards; after a reboot the login start does that, so not twice.
  RegisterApplicationRestart(ArgumentsAfterProgram(GetCommandLineW()), RESTART_NO_REBOOT);
  Win32ExePath exePath;
  Win32FileApi files;
  const SettingsLocation paths = BuildSettingsPath(exePath, files);
  char exe[1024] = {};
  exePath.ModuleFileName(exe, sizeof exe);

  Win32Serial serial;
  Win32DeviceNames deviceNames;
  Win32Keyboard keyboard;
  Win32MessageBox messageBox(AppNameFromExePath(exe));
  Win32Timers timers;
  // Lock, user switch and sleep, from the dialog window's notifications.
  SessionStateMachine session([] { return static_cast<std::uint64_t>(GetTickCount64()); });
  Win32SessionWatch sessionWatch(session);
  Win32DialogHost host(instance, timers, &sessionWatch);
  if (const std::string elevated = ElevatedStartNotice(); !elevated.empty())
    host.AddStartNotice(elevated);
  Win32Clock clock;
  const RunSetup setup{.serial = serial,
                       .deviceNames = &deviceNames,
                       .keyboard = keyboard,
                       .files = files,
                       .iniPath = paths.iniPath,
                       .appName = AppNameFromExePath(exe),
                       .exePath = exe,
                       .utf8 = parsed.line->utf8,
                       .session = &session,
                       .pacing = parsed.line->pacing,
                       .controlKeys = parsed.line->controlKeys,
                       .shaping = parsed.line->shaping,
                       .clock = &clock};
  CTolvaneApp app(setup, timers, messageBox);
  app.InitInstance(host);
  return 0;
}
