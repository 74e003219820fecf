// The executable's own path from GetModuleFileNameA. Windows keeps the settings beside the
// executable, so there is no per-user folder.
#pragma once

#include "platform/exe_path.h"

namespace tolvane {

class Win32ExePath : public ExePathApi {
 public:
  int ModuleFileName(char* buffer, int size) override;
  std::string GetUserConfigHome() override { return {}; }
};

}  // namespace tolvane
