// Where the settings file lives. A portable copy keeps it beside the executable: that folder
// is used when tolvane.ini already exists there or the folder is writable. An installed copy
// (its folder not writable, no file there) uses the per-user config folder instead, so a
// packaged install keeps its settings. An explicit folder (--config-dir) overrides both.
#pragma once

#include <string>

#include "platform/exe_path.h"
#include "platform/file_api.h"

namespace tolvane {

inline constexpr const char* kSettingsFileName = "tolvane.ini";

struct SettingsLocation {
  std::string configDir;  // ends with its separator; ports/ lives here too
  std::string iniPath;    // configDir + "tolvane.ini"
};

// The executable's path is asked for into a 256-byte buffer with room for 255 characters
// including the terminator; a longer path comes back cut, and its folder is taken from what
// fits. `explicitConfigDir` may be empty. A per-user folder that is missing is created; the
// path is returned even when that fails (every save then fails silently).
SettingsLocation BuildSettingsPath(ExePathApi& exe, FileApi& files,
                                   const std::string& explicitConfigDir = {});

// The application's name as message box titles show it: the executable's file name without
// its folder and without a ".exe" ending.
std::string AppNameFromExePath(const std::string& exePath);

}  // namespace tolvane
