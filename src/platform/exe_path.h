// Where the running program lives, and where the user's per-user settings go when the
// program's own folder is not usable.
#pragma once

#include <string>

namespace tolvane {

class ExePathApi {
 public:
  virtual ~ExePathApi() = default;
  // GetModuleFileNameA's contract for the executable itself, in UTF-8: copies its full path
  // into `buffer`, cut to size - 1 bytes (at a character boundary), always NUL-terminated
  // (size > 0); returns the bytes copied, 0 on failure.
  virtual int ModuleFileName(char* buffer, int size) = 0;
  // The folder for per-user configuration ($XDG_CONFIG_HOME, else $HOME/.config), without a
  // trailing separator; empty when the system has none (the executable's folder is then used).
  virtual std::string GetUserConfigHome() = 0;
  // This program's own folder inside the per-user configuration, without a trailing
  // separator; empty when the system has none.
  virtual std::string GetUserSettingsFolder() {
    std::string home = GetUserConfigHome();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home.empty() ? home : home + "/tolvane";
  }
  // Whether `folder` lies where the system installs programs for every user, beyond the
  // /usr and /opt that every POSIX system shares.
  virtual bool IsInstalledProgramFolder(const std::string& folder) {
    (void)folder;
    return false;
  }
};

}  // namespace tolvane
