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
  // Windows' answers: its own settings folder and Program Files.
  std::string windowsSettings;
  std::string GetUserSettingsFolder() override {
    return windowsSettings.empty() ? ExePathApi::GetUserSettingsFolder() : windowsSettings;
  }
  bool IsInstalledProgramFolder(const std::string& folder) override {
    return folder.rfind("C:\\Program Files\\", 0) == 0;
  }
};

const std::string kLocal = "C:\\Users\\\xc5\x81ucja\\AppData\\Local\\Tolvane";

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
      // Program Files is an installed copy's place, writable (an administrator) or not.
      {"Program Files, writable", "C:\\Program Files\\Tolvane\\tolvane.exe", false, true, "", "",
       kLocal + "\\"},
      {"Program Files, file beside it", "C:\\Program Files\\Tolvane\\tolvane.exe", true, false, "",
       "", kLocal + "\\"},
      {"Windows, not writable, nothing beside it", "D:\\Kiosk\\tolvane.exe", false, false, "", "",
       kLocal + "\\"},
      {"Windows, read-only with its file", "D:\\Kiosk\\tolvane.exe", true, false, "", "",
       "D:\\Kiosk\\"},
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
    if (c.exe.rfind("C:\\Program", 0) == 0 || c.exe.rfind("D:", 0) == 0)
      exe.windowsSettings = kLocal;
    MemoryFileApi files;
    files.creationFails = !c.writable;
    const std::string exeFolder = c.exe.substr(0, c.exe.find_last_of("/\\") + 1);
    if (c.iniThere) files.files[exeFolder + "tolvane.ini"] = "";
    const SettingsLocation where = BuildSettingsPath(exe, files, c.explicitDir);
    EXPECT_EQ(where.configDir, c.configDir);
    EXPECT_EQ(where.iniPath, c.configDir.empty() ? "" : c.configDir + "tolvane.ini");
  }
}

// An administrator's tolvane.ini beside an installed program is each user's start, once: a user
// who has settings keeps them, and the preset is never changed.
TEST(SettingsPathTest, APresetBesideTheProgramStartsTheUsersSettings) {
  const std::string preset = "C:\\Program Files\\Tolvane\\tolvane.ini";
  const std::string mine = kLocal + "\\tolvane.ini";
  const struct {
    const char* name;
    bool presetThere;
    const char* userBefore;  // null: the user has no file yet
    const char* userAfter;   // null: still none
  } cases[] = {
      {"first start takes the preset", true, nullptr, "[COM]\r\n7\r\n"},
      {"the user's own file stays", true, "[COM]\r\n3\r\n", "[COM]\r\n3\r\n"},
      {"no preset, no file", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExe exe;
    exe.path = "C:\\Program Files\\Tolvane\\tolvane.exe";
    exe.windowsSettings = kLocal;
    MemoryFileApi files;
    if (c.presetThere) files.files[preset] = "[COM]\r\n7\r\n";
    if (c.userBefore) files.files[mine] = c.userBefore;
    EXPECT_EQ(BuildSettingsPath(exe, files).iniPath, mine);
    EXPECT_EQ(files.files.count(mine) != 0, c.userAfter != nullptr);
    if (c.userAfter) {
      EXPECT_EQ(files.files[mine], c.userAfter);
    }
    if (c.presetThere) {
      EXPECT_EQ(files.files[preset], "[COM]\r\n7\r\n");
    }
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
