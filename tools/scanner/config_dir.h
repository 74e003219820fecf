// Which settings folder the tolvane program on this machine would use, so that a link made
// there shows up in the program's port list without any option.
#pragma once

#include <string>

namespace tolvane::scanner {

struct ConfigDirEnv {
  std::string selfPath;       // this executable's own path
  std::string pathVariable;   // $PATH
  std::string xdgConfigHome;  // the user config folder, as the program finds it; may be empty
  std::string home;           // $HOME
};

// The program is looked for beside this executable (an installed pair), then in the build tree
// (build/tools/ beside build/src/app/), then on $PATH. Its folder is used when tolvane.ini is
// there or the folder is writable; otherwise $XDG_CONFIG_HOME/tolvane (~/.config/tolvane).
std::string DefaultConfigDir(const ConfigDirEnv& env);

ConfigDirEnv CurrentConfigDirEnv();

}  // namespace tolvane::scanner
