#include "app/gui_loader.h"

#include <dlfcn.h>

namespace tolvane {

int RunGuiModule(const std::string& exeFolder, int argc, char** argv, const RunSetup& setup,
                 std::string* error) {
  using Entry = int (*)(int, char**, const RunSetup*);
  std::string reasons;
  for (const std::string& path :
       {exeFolder + kGuiModuleName, exeFolder + "../lib/tolvane/" + kGuiModuleName}) {
    // Lazy binding, as for the libraries a program links: binding all of Qt at once costs
    // a noticeable part of the start-up.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      reasons += (reasons.empty() ? "" : "; ") + std::string(why ? why : path);
      continue;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(module, "tolvane_run_gui"));
    if (!entry) {
      reasons += (reasons.empty() ? "" : "; ") + path + ": no entry point";
      dlclose(module);
      continue;
    }
    // The module stays loaded until the process ends: Qt's own exit handlers live in it.
    return entry(argc, argv, &setup);
  }
  *error = "cannot load the settings window (" + reasons + ")";
  return -1;
}

}  // namespace tolvane
