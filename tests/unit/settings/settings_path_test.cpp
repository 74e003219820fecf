#include "settings/settings_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/memory_file_api.h"

namespace tolvane {
namespace {

// Hands out a fixed path the way GetModuleFileNameA does: cut to size - 1, terminated.
struct FakeExe : ExePathApi {
  std::string path;
  std::string configHome;
  int ModuleFileName(char* buffer, int size) override {
    const int n = std::min(static_cast<int>(path.size()), size - 1);
    std::memcpy(buffer, path.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
  }
  std::string GetUserConfigHome() override { return configHome; }
};

TEST(SettingsPathTest, ChoosesTheFolder) {
  const std::string longFolder = "/" + std::string(240, 'd') + "/";
  const struct {
    const char* name;
    std::string exe;
    bool iniThere;
    bool writable;
    std::string configHome;
    std::string explicitDir;
    std::string configDir;
  } cases[] = {
      {"portable, writable", "/home/u/t/tolvane", false, true, "/home/u/.config", "", "/home/u/t/"},
      {"portable, read-only with its file", "/media/stick/tolvane", true, false, "/h/.config", "",
       "/media/stick/"},
      {"not writable, nothing beside it", "/srv/t/tolvane", false, false, "/home/u/.config", "",
       "/home/u/.config/tolvane/"},
      // An installed copy never keeps its settings beside itself, even where it could (root)
      // or where someone left a file.
      {"/usr/bin, writable (root)", "/usr/bin/tolvane", false, true, "/root/.config", "",
       "/root/.config/tolvane/"},
      {"/usr/bin, file beside it", "/usr/bin/tolvane", true, false, "/home/u/.config", "",
       "/home/u/.config/tolvane/"},
      {"/usr/local/bin", "/usr/local/bin/tolvane", true, true, "/home/u/.config", "",
       "/home/u/.config/tolvane/"},
      {"/opt", "/opt/tolvane/tolvane", true, true, "/x/", "", "/x/tolvane/"},
      {"/usrlocal is not /usr", "/usrlocal/tolvane", false, true, "/x", "", "/usrlocal/"},
      {"/optional is not /opt", "/optional/tolvane", false, true, "/x", "", "/optional/"},
      {"no config home: portable copy beside it", "/srv/t/tolvane", false, false, "", "",
       "/srv/t/"},
      {"no config home: installed copy nowhere", "/usr/bin/tolvane", true, true, "", "", ""},
      {"explicit folder wins", "/srv/t/tolvane", true, true, "/h", "/srv/wedge", "/srv/wedge/"},
      {"explicit folder wins when installed", "/usr/bin/tolvane", true, true, "/h", "/srv/w/",
       "/srv/w/"},
      {"Windows separators", "C:\\Tools\\tolvane.exe", false, true, "", "", "C:\\Tools\\"},
      // 254 characters fit; the executable's name is cut, its folder survives.
      {"path cut at 254 characters", longFolder + std::string(40, 'n'), false, true, "", "",
       longFolder},
      // The folder itself is cut: the last separator within the 254 characters decides.
      {"folder cut", "/a/" + std::string(300, 'e') + "/tolvane", false, true, "", "", "/a/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExe exe;
    exe.path = c.exe;
    exe.configHome = c.configHome;
    MemoryFileApi files;
    files.creationFails = !c.writable;
    const std::string exeFolder = c.exe.substr(0, c.exe.find_last_of("/\\") + 1);
    if (c.iniThere) files.files[exeFolder + "tolvane.ini"] = "";
    const SettingsLocation where = BuildSettingsPath(exe, files, c.explicitDir);
    EXPECT_EQ(where.configDir, c.configDir);
    EXPECT_EQ(where.iniPath, c.configDir.empty() ? "" : c.configDir + "tolvane.ini");
  }
}

TEST(SettingsPathTest, AppName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/usr/bin/tolvane", "tolvane"},
               {"C:\\x\\Tolvane.EXE", "Tolvane"},
               {"tolvane.exe", "tolvane"},
               {"/a/.exe", ".exe"},
               {"/a/b.exec", "b.exec"}};
  for (const auto& c : cases) EXPECT_EQ(AppNameFromExePath(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace tolvane
