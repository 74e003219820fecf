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
      {"portable, writable", "/opt/t/tolvane", false, true, "/home/u/.config", "", "/opt/t/"},
      {"installed, ini beside it", "/usr/bin/tolvane", true, false, "/home/u/.config", "",
       "/usr/bin/"},
      {"installed, nothing beside it", "/usr/bin/tolvane", false, false, "/home/u/.config", "",
       "/home/u/.config/tolvane/"},
      {"config home with slash", "/usr/bin/tolvane", false, false, "/x/", "", "/x/tolvane/"},
      {"no config home: beside it anyway", "/usr/bin/tolvane", false, false, "", "", "/usr/bin/"},
      {"explicit folder wins", "/opt/t/tolvane", true, true, "/h", "/srv/wedge", "/srv/wedge/"},
      {"explicit folder with slash", "/opt/t/tolvane", true, true, "/h", "/srv/w/", "/srv/w/"},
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
    EXPECT_EQ(where.iniPath, c.configDir + "tolvane.ini");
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
