// tolvane.exe: the tray program on Windows. The settings live beside the executable.
#include "app/win32/win32_api.h"
#include "app/win32/win32_dialog_host.h"
#include "app/win32/win32_timers.h"
#include "platform/win32/win32_exe_path.h"
#include "platform/win32/win32_file_api.h"
#include "platform/win32/win32_keyboard.h"
#include "platform/win32/win32_message_box.h"
#include "platform/win32/win32_serial.h"
#include "settings/settings_path.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace tolvane;
  Win32ExePath exePath;
  Win32FileApi files;
  const SettingsLocation paths = BuildSettingsPath(exePath, files);
  char exe[MAX_PATH] = {};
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
