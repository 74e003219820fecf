// tolvane.exe: the tray program on Windows. The settings live beside a portable copy, and in
// the user's local application data for an installed one.
#include "app/win32/win32_api.h"
#include "app/win32/win32_dialog_host.h"
#include "app/win32/win32_timers.h"
#include "platform/win32/win32_exe_path.h"
#include "platform/win32/win32_file_api.h"
#include "platform/win32/win32_keyboard.h"
#include "platform/win32/win32_message_box.h"
#include "platform/win32/win32_serial.h"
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
  Win32DialogHost host(instance, timers);
  CTolvaneApp app;
  const std::string iniPath = paths.iniPath;
  app.InitInstance(host, DialogServices{serial, &deviceNames, keyboard, timers, files, messageBox,
                                        [iniPath] { return iniPath; }});
  return 0;
}
