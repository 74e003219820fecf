// The executable's path from /proc/self/exe; the per-user config folder from the XDG
// variables.
#pragma once

#include "platform/exe_path.h"

namespace tolvane {

class PosixExePath : public ExePathApi {
 public:
  int ModuleFileName(char* buffer, int size) override;
  std::string GetUserConfigHome() override;
};

}  // namespace tolvane
