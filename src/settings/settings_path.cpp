#include "settings/settings_path.h"

namespace tolvane {

namespace {

constexpr int kExePathBuffer = 256;
constexpr int kExePathRoom = 255;

// Windows takes both separators; a POSIX path never has a backslash in practice.
std::string::size_type LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

// A Windows folder gets a backslash, so that the path the user reads looks like one.
std::string WithSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
    folder += folder.find('\\') != std::string::npos ? '\\' : '/';
  return folder;
}

SettingsLocation In(std::string folder) {
  SettingsLocation location;
  location.configDir = std::move(folder);
  location.iniPath = location.configDir + kSettingsFileName;
  return location;
}

}  // namespace

SettingsLocation BuildSettingsPath(ExePathApi& exe, FileApi& files,
                                   const std::string& explicitConfigDir) {
  if (!explicitConfigDir.empty()) {
    std::string folder = WithSeparator(explicitConfigDir);
    files.CreateFolders(folder);
    return In(std::move(folder));
  }
  char buffer[kExePathBuffer] = {};
  const int length = exe.ModuleFileName(buffer, kExePathRoom);
  std::string exeFolder;
  if (length > 0) {
    const std::string exePath(buffer);
    const auto cut = LastSeparator(exePath);
    if (cut != std::string::npos) exeFolder = exePath.substr(0, cut + 1);
  }
  // An installed copy is shared by every user: a file beside it, made by whoever could write
  // there (root), would be found by all and be writable by none of the others.
  const bool installed = IsSystemProgramFolder(exeFolder) ||
                         (!exeFolder.empty() && exe.IsInstalledProgramFolder(exeFolder));
  if (!exeFolder.empty() && !installed &&
      (files.FileExists(exeFolder + kSettingsFileName) || files.IsFolderWritable(exeFolder))) {
    return In(std::move(exeFolder));
  }
  const std::string userFolder = exe.GetUserSettingsFolder();
  if (userFolder.empty()) return installed ? SettingsLocation{} : In(std::move(exeFolder));
  SettingsLocation location = In(WithSeparator(userFolder));
  files.CreateFolders(location.configDir);
  // A tolvane.ini that an administrator put beside the program is where each user starts.
  // Copied once: from then on the user's changes are the user's.
  const std::string preset = exeFolder + kSettingsFileName;
  if (!exeFolder.empty() && !files.FileExists(location.iniPath) && files.FileExists(preset))
    files.CopyNewFile(preset, location.iniPath);
  return location;
}

bool IsSystemProgramFolder(const std::string& folder) {
  for (const char* root : {"/usr", "/opt"}) {
    const std::string prefix(root);
    if (folder.compare(0, prefix.size(), prefix) == 0 &&
        (folder.size() == prefix.size() || folder[prefix.size()] == '/'))
      return true;
  }
  return false;
}

std::string AppNameFromExePath(const std::string& exePath) {
  const auto cut = LastSeparator(exePath);
  std::string name = cut == std::string::npos ? exePath : exePath.substr(cut + 1);
  if (name.size() > 4) {
    std::string ending = name.substr(name.size() - 4);
    for (char& ch : ending) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (ending == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

}  // namespace tolvane
