// Where the settings file lives. A portable copy keeps it beside the executable: that folder
// is used when tolvane.ini already exists there or the folder is writable. An installed copy
// (under /usr or /opt, under Program Files, or in a folder that is not writable and has no
// file) uses the per-user settings folder instead, for every user, root included, starting
// from a tolvane.ini beside the executable when there is one. An explicit folder (--config-dir)
// overrides both.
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
// path is returned even when that fails (every save then fails, and the status says why). An
// installed copy for a user with no config folder at all gets an empty location: nothing is
// loaded, every save fails, and nothing is written beside the program.
SettingsLocation BuildSettingsPath(ExePathApi& exe, FileApi& files,
                                   const std::string& explicitConfigDir = {});

// True for a folder under /usr or /opt, where a package or an administrator put the program.
bool IsSystemProgramFolder(const std::string& folder);

// The application's name as message box titles show it: the executable's file name without
// its folder and without a ".exe" ending.
std::string AppNameFromExePath(const std::string& exePath);

}  // namespace tolvane
