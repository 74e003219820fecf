// The executable's own path, and the folders Windows names for installed programs and for a
// user's local application data, all through the wide calls and in UTF-8.
#pragma once

#include "platform/exe_path.h"

namespace tolvane {

class Win32ExePath : public ExePathApi {
 public:
  int ModuleFileName(char* buffer, int size) override;
  // The user's local (not roaming) application data: a COM number belongs to one machine.
  std::string GetUserConfigHome() override;
  std::string GetUserSettingsFolder() override;
  // Under Program Files (either of them on 64-bit Windows), compared without letter case.
  bool IsInstalledProgramFolder(const std::string& folder) override;
};

}  // namespace tolvane
