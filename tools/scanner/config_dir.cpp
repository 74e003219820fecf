/*
 * Picks a settings folder from a snapshot of the process environment. CurrentConfigDirEnv takes
 * the snapshot, and DefaultConfigDir reads only that plus the file system, so other paths can be
 * tried by filling the struct by hand. A usable program folder wins over the user's config folder.
 */
#include "config_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/posix/files/posix_exe_path.h"
#include "settings/settings_path.h"

namespace tolvane::scanner {
namespace fs = std::filesystem;
namespace {

// The file type is tested as well because directories usually carry the execute bit too.
bool IsExecutableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

fs::path FindProgramFolder(const ConfigDirEnv& env) {
  const fs::path selfDir = fs::path(env.selfPath).parent_path();
  if (!selfDir.empty()) {
    if (IsExecutableFile(selfDir / "tolvane")) return selfDir;
    // From /b/tools this gives /b/src/app. The directory alone is enough, even with no program
    // built in it, and it then wins over $PATH.
    const fs::path buildTree = selfDir.parent_path() / "src" / "app";
    std::error_code ec;
    if (fs::is_directory(buildTree, ec)) return buildTree;
  }
  std::istringstream dirs(env.pathVariable);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty $PATH entries are skipped, although a shell would take them as the current directory.
    if (!dir.empty() && IsExecutableFile(fs::path(dir) / "tolvane")) return dir;
  }
  return {};
}

}  // namespace

std::string DefaultConfigDir(const ConfigDirEnv& env) {
  const fs::path programDir = FindProgramFolder(env);
  // The same rule as the program's own: an installed copy keeps nothing beside itself.
  if (!programDir.empty() && !tolvane::IsSystemProgramFolder(programDir.string())) {
    std::error_code ec;
    // An existing tolvane.ini settles it even when the folder is read-only.
    if (fs::exists(programDir / "tolvane.ini", ec) || ::access(programDir.c_str(), W_OK) == 0) {
      return programDir.string();
    }
  }
  if (!env.xdgConfigHome.empty()) return (fs::path(env.xdgConfigHome) / "tolvane").string();
  return (fs::path(env.home.empty() ? "." : env.home) / ".config" / "tolvane").string();
}

ConfigDirEnv CurrentConfigDirEnv() {
  ConfigDirEnv env;
  std::error_code ec;
  // On failure this yields an empty path, and the search then starts at $PATH.
  env.selfPath = fs::read_symlink("/proc/self/exe", ec).string();
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  env.pathVariable = get("PATH");
  // The program's own answer: XDG_CONFIG_HOME, else HOME, else the account's home.
  env.xdgConfigHome = tolvane::PosixExePath().GetUserConfigHome();
  env.home = get("HOME");
  return env;
}

}  // namespace tolvane::scanner
