// Where the running program lives, and where the user's per-user settings go when the
// program's own folder is not usable.
#pragma once

#include <string>

namespace tolvane {

class ExePathApi {
 public:
  virtual ~ExePathApi() = default;
  // GetModuleFileNameA's contract for the executable itself: copies its full path into
  // `buffer`, cut to size - 1 characters, always NUL-terminated (size > 0); returns the
  // characters copied, 0 on failure.
  virtual int ModuleFileName(char* buffer, int size) = 0;
  // The folder for per-user configuration ($XDG_CONFIG_HOME, else $HOME/.config), without a
  // trailing separator; empty when the system has none (the executable's folder is then used).
  virtual std::string GetUserConfigHome() = 0;
};

}  // namespace tolvane
