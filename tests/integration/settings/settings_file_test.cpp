// The start-up load and the saves on real files, including the ones that go wrong.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <random>
#include <string>

#include "file_fixture.h"
#include "platform/posix/files/posix_exe_path.h"
#include "settings/settings_format.h"
#include "settings/settings_path.h"

namespace tolvane {
namespace {

using testing::Controls;
using testing::InChild;
using testing::kDefaultText;
using testing::MessageLog;
using testing::ReadFileBytes;
using testing::TempDir;

// The dialog's start-up: load into fresh controls, then apply and save once.
struct StartUp {
  Controls controls;
  ScannerSettings settings;
  int saved = -1;
  std::vector<std::string> messages;
  OsError saveError;  // why the save failed, in the system's words
};

StartUp RunStartUp(const std::string& iniPath) {
  PosixFileApi files;
  MessageLog log;
  CINIFile ini(files, log);
  StartUp result;
  LoadSettings(ini, iniPath, result.controls.view);
  result.saved =
      SaveSettingsText(ini, iniPath, ApplySettingsControls(result.controls.view, result.settings));
  result.messages = log.shown;
  result.saveError = ini.LastError();
  return result;
}

const std::string kAllChanged =
    "[COM]\r\n42\r\n[TERMI1]\r\n{TAB}\r\n[TERMI2]\r\n{F16}\r\n[TIMES1]\r\n20\r\n"
    "[TIMES2]\r\n3\r\n[BARTERM]\r\n0\r\n[CUTTERM]\r\n0\r\n[FILTERLF]\r\n0\r\n[FEEDBACK]\r\n0\r\n";

std::string ToLfOnly(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(SettingsFileTest, RoundTrips) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"program's own file, every control changed", kAllChanged, kAllChanged},
      {"program's own defaults", kDefaultText, kDefaultText},
      {"LF-only file is rewritten with CR LF", ToLfOnly(kAllChanged), kAllChanged},
      {"sections in another order", "[FEEDBACK]\r\n0\r\n[COM]\r\n3\r\n",
       "[COM]\r\n3\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n1\r\n"
       "[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n"
       "[FEEDBACK]\r\n0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("tolvane.ini");
    testing::WriteFile(path, c.before);
    const StartUp first = RunStartUp(path);
    EXPECT_EQ(first.saved, 1);
    EXPECT_EQ(ReadFileBytes(path), c.after);
    // And the rewritten file starts the same way again, byte for byte.
    const StartUp second = RunStartUp(path);
    EXPECT_EQ(second.controls.Describe(), first.controls.Describe());
    EXPECT_EQ(ReadFileBytes(path), c.after);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"tolvane.ini"});
  }
}

TEST(SettingsFileTest, SettingsFollowTheFile) {
  TempDir dir;
  testing::WriteFile(dir.File("tolvane.ini"), kAllChanged);
  const StartUp s = RunStartUp(dir.File("tolvane.ini"));
  EXPECT_EQ(s.settings.comName, "COM42");
  EXPECT_EQ(s.settings.termi1, "{TAB}");
  EXPECT_EQ(s.settings.termi2, "{F16}");
  EXPECT_EQ(s.settings.times1, 20);
  EXPECT_EQ(s.settings.times2, 3);
  EXPECT_EQ(s.settings.barterm, 0);
  EXPECT_EQ(s.settings.cutterm + s.settings.filterlf + s.settings.feedback, 0);
}

// What a file that cannot be used does at start-up. Permissions would not stop root, so
// every case runs as an unprivileged user.
TEST(SettingsFileTest, FilesThatCannotBeUsed) {
  std::mt19937 random(7);
  std::string junk(4096, '\0');
  for (char& c : junk) c = static_cast<char>(random());
  const struct {
    const char* name;
    void (*arrange)(const TempDir&, const std::string& junk);
    bool loads;             // the file's settings are taken
    bool saves;             // the start-up save succeeds
    std::string fileAfter;  // what the path holds afterwards ("<dir>" for a folder)
    std::vector<std::string> messages;
    std::string saveError = "";  // the reason the user is told
  } cases[] = {
      {"missing file is created",
       [](const TempDir&, const std::string&) {},
       false,
       true,
       kDefaultText,
       {}},
      {"read-only file is neither read nor replaced",
       [](const TempDir& d, const std::string&) {
         testing::WriteFile(d.File("tolvane.ini"), kAllChanged);
         ::chmod(d.File("tolvane.ini").c_str(), 0444);
       },
       false,
       false,
       kAllChanged,
       {},
       "Permission denied"},
      {"folder where nothing can be created",
       [](const TempDir& d, const std::string&) { ::chmod(d.path().c_str(), 0555); },
       false,
       false,
       "<missing>",
       {},
       "Permission denied"},
      {"a folder in the file's place",
       [](const TempDir& d, const std::string&) { ::mkdir(d.File("tolvane.ini").c_str(), 0777); },
       false,
       false,
       "<dir>",
       {},
       "Is a directory"},
      {"binary junk loads as defaults and is replaced",
       [](const TempDir& d, const std::string& j) { testing::WriteFile(d.File("tolvane.ini"), j); },
       false,
       true,
       kDefaultText,
       {}},
      {"50 MB file is refused and left as it is",
       [](const TempDir& d, const std::string&) {
         testing::WriteFile(d.File("tolvane.ini"), kAllChanged + std::string(50u << 20, 'x'));
       },
       false,
       false,
       kAllChanged + std::string(50u << 20, 'x'),
       {"Impossibile allocare la memoria necessaria!"},
       "it holds " + std::to_string(kAllChanged.size() + (50u << 20)) +
           " bytes, more than the 1048576 a settings file may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("tolvane.ini");
    c.arrange(dir, junk);
    testing::GiveToNobody(dir);
    const std::string failure = InChild(
        [&]() -> std::string {
          const StartUp s = RunStartUp(path);
          std::string why;
          if ((s.controls.Describe() == Controls().Describe()) == c.loads) why += "load; ";
          if (s.saved != (c.saves ? 1 : 0)) why += "save result; ";
          if (s.messages != c.messages) why += "messages; ";
          if (!c.saves && s.saveError.text != c.saveError)
            why += "reason " + s.saveError.text + "; ";
          // The change is in force even when it could not be saved.
          if (s.settings.comName != "COM0" || s.settings.feedback != 1) why += "settings; ";
          return why;
        },
        /*unprivileged=*/true);
    EXPECT_EQ(failure, "");
    struct stat st;
    std::string after = "<missing>";
    if (::stat(path.c_str(), &st) == 0) after = S_ISDIR(st.st_mode) ? "<dir>" : ReadFileBytes(path);
    EXPECT_TRUE(after == c.fileAfter) << "file holds " << after.substr(0, 60);
    // Nothing is left beside it.
    for (const std::string& name : dir.Entries()) EXPECT_EQ(name, "tolvane.ini");
  }
}

TEST(SettingsFileTest, FileHeldByAnotherInstance) {
  TempDir dir;
  const std::string path = dir.File("tolvane.ini");
  testing::WriteFile(path, kAllChanged);
  {
    testing::HeldElsewhere other(path);
    ASSERT_TRUE(other.held());
    const StartUp s = RunStartUp(path);
    EXPECT_EQ(s.controls.Describe(), Controls().Describe());  // nothing loaded
    EXPECT_EQ(s.saved, 0);
    EXPECT_EQ(ReadFileBytes(path), kAllChanged);
  }
  // Once released, the same start-up reads it and saves.
  const StartUp s = RunStartUp(path);
  EXPECT_EQ(s.saved, 1);
  EXPECT_EQ(s.settings.comName, "COM42");
}

// The disk fills up mid-write (a file size limit makes write() stop short): the save fails,
// the old file stays whole and the temporary file goes away.
TEST(SettingsFileTest, WriteThatStopsShort) {
  TempDir dir;
  const std::string path = dir.File("tolvane.ini");
  testing::WriteFile(path, kAllChanged);
  const std::string failure = InChild(
      [&]() -> std::string {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        PosixFileApi files;
        MessageLog log;
        CINIFile ini(files, log);
        if (SaveSettingsText(ini, path, kDefaultText) != 0) return "short write saved";
        if (ReadFileBytes(path) != kAllChanged) return "old file damaged while open";
        // The next save abandons the failed one; with room again it succeeds.
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
        if (SaveSettingsText(ini, path, kDefaultText) != 1) return "retry failed";
        return "";
      },
      /*unprivileged=*/false);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ReadFileBytes(path), kDefaultText);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"tolvane.ini"});
}

// A process killed at random moments while it saves two texts in turn: the file is always
// one of them, whole.
TEST(SettingsFileTest, KilledDuringSaves) {
  TempDir dir;
  const std::string path = dir.File("tolvane.ini");
  testing::WriteFile(path, kDefaultText);
  std::mt19937 random(11);
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      PosixFileApi files;
      MessageLog log;
      CINIFile ini(files, log);
      for (int i = 0;; ++i) SaveSettingsText(ini, path, i % 2 ? kAllChanged : kDefaultText);
    }
    ::usleep(1000 + random() % 20000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = ReadFileBytes(path);
    ASSERT_TRUE(now == kDefaultText || now == kAllChanged) << "round " << round << ": " << now;
  }
  // A save still works with whatever the kills left behind.
  EXPECT_EQ(RunStartUp(path).saved, 1);
}

// Temporary files of killed saves are removed by a later save once they are old and nobody
// holds them; a fresh one and one being written are left alone.
TEST(SettingsFileTest, LeftoversOfKilledSaves) {
  TempDir dir;
  const std::string path = dir.File("tolvane.ini");
  const std::string stale = dir.File(".tolvane.ini.save-0123abcd.tmp");
  const std::string fresh = dir.File(".tolvane.ini.save-89abcdef.tmp");
  const std::string busy = dir.File(".tolvane.ini.save-00000000.tmp");
  const std::string other = dir.File(".other.ini.save-0123abcd.tmp");
  for (const auto* f : {&stale, &fresh, &busy, &other}) testing::WriteFile(*f, "[COM]\r\n");
  const timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const auto* f : {&stale, &busy, &other}) ::utimes(f->c_str(), old);
  testing::HeldElsewhere writing(busy);
  ASSERT_TRUE(writing.held());
  ASSERT_EQ(RunStartUp(path).saved, 1);
  auto entries = dir.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".other.ini.save-0123abcd.tmp",
                                               ".tolvane.ini.save-00000000.tmp",
                                               ".tolvane.ini.save-89abcdef.tmp", "tolvane.ini"}));
}

// No temporary file can be made beside a file the user may write (a shared folder): the file
// is rewritten in place rather than never saved.
TEST(SettingsFileTest, WritableFileInAFolderThatTakesNoNewFile) {
  TempDir dir;
  const std::string path = dir.File("tolvane.ini");
  testing::WriteFile(path, "[COM]\r\n7\r\n[FEEDBACK]\r\n0\r\n");
  ::chmod(path.c_str(), 0644);
  testing::GiveToNobody(dir);
  ::chmod(dir.path().c_str(), 0555);
  const std::string failure = InChild(
      [&]() -> std::string {
        const StartUp s = RunStartUp(path);
        if (s.saved != 1) return "save failed";
        return s.settings.comName == "COM7" ? "" : "not loaded";
      },
      /*unprivileged=*/true);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(failure, "");
  const std::string after = ReadFileBytes(path);
  EXPECT_NE(after.find("[COM]\r\n7\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("[FEEDBACK]\r\n0\r\n"), std::string::npos) << after;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"tolvane.ini"});
}

TEST(SettingsFileTest, SaveKeepsPermissionsAndFollowsLinks) {
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("tolvane.ini");
  testing::WriteFile(real, kAllChanged);
  ::chmod(real.c_str(), 0600);
  ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);
  ASSERT_EQ(RunStartUp(link).saved, 1);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(real), kAllChanged);
}

TEST(SettingsPathTest, ExecutablePathAndConfigFolder) {
  PosixExePath exe;
  char full[4096];
  const ssize_t n = ::readlink("/proc/self/exe", full, sizeof full - 1);
  ASSERT_GT(n, 0);
  full[n] = '\0';
  char buffer[256];
  ASSERT_EQ(exe.ModuleFileName(buffer, 255), std::min<int>(static_cast<int>(n), 254));
  EXPECT_EQ(std::string(buffer), std::string(full).substr(0, 254));
  ASSERT_EQ(exe.ModuleFileName(buffer, 5), 4);
  EXPECT_EQ(std::string(buffer), std::string(full, 4));

  // An unprivileged user cannot write beside this test program: the per-user folder is
  // used and created.
  TempDir home;
  testing::GiveToNobody(home);
  const std::string failure = InChild(
      [&]() -> std::string {
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str(), 1);
        PosixFileApi files;
        PosixExePath self;
        const SettingsLocation where = BuildSettingsPath(self, files);
        if (where.configDir != home.path() + "/cfg/tolvane/") return "dir " + where.configDir;
        if (!files.IsFolderWritable(where.configDir)) return "not created";
        return "";
      },
      /*unprivileged=*/true);
  EXPECT_EQ(failure, "");
  // A service or a su session without HOME still finds the account's own folder.
  const std::string noHome = InChild(
      []() -> std::string {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("HOME");
        const passwd* account = ::getpwuid(::getuid());
        if (!account) return "no passwd entry";
        const std::string got = PosixExePath().GetUserConfigHome();
        return got == std::string(account->pw_dir) + "/.config" ? "" : "got " + got;
      },
      /*unprivileged=*/false);
  EXPECT_EQ(noHome, "");
  // An explicit folder is created when missing.
  TempDir mine;
  PosixFileApi files;
  const SettingsLocation where = BuildSettingsPath(exe, files, mine.File("a/b"));
  EXPECT_EQ(where.iniPath, mine.File("a/b/tolvane.ini"));
  EXPECT_TRUE(files.IsFolderWritable(mine.File("a/b")));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// The back-end's own calls, as an unprivileged user so that permissions count.
TEST(PosixFilesTest, OpenAndCreateResults) {
  TempDir dir;
  testing::WriteFile(dir.File("rw"), "abc");
  testing::WriteFile(dir.File("ro"), "abc");
  ::chmod(dir.File("ro").c_str(), 0444);
  ::mkdir(dir.File("folder").c_str(), 0777);
  testing::GiveToNobody(dir);
  const std::string failure = InChild(
      [&]() -> std::string {
        PosixFileApi files;
        std::string why;
        const struct {
          const char* name;
          FileError error;
        } opens[] = {{"rw", FileError::kNone},
                     {"ro", FileError::kOther},
                     {"folder", FileError::kOther},
                     {"missing", FileError::kNotFound},
                     {"missing/x", FileError::kNotFound}};
        for (const auto& o : opens) {
          FileError error = FileError::kOther;
          const FileHandle h = files.OpenExisting(dir.File(o.name), &error);
          if (error != o.error || (h != INVALID_FILE_HANDLE) != (o.error == FileError::kNone)) {
            why += std::string("open ") + o.name + "; ";
          }
          if (h != INVALID_FILE_HANDLE) files.CloseHandle(h);
        }
        // Create-or-empty: empties a file, refuses one that is held, creates a new one.
        FileHandle held = files.OpenExisting(dir.File("rw"), nullptr);
        if (files.CreateAlways(dir.File("rw")) != INVALID_FILE_HANDLE) why += "held emptied; ";
        if (ReadFileBytes(dir.File("rw")) != "abc") why += "held file changed; ";
        files.CloseHandle(held);
        const FileHandle emptied = files.CreateAlways(dir.File("rw"));
        std::uint64_t size = 99;
        if (emptied == INVALID_FILE_HANDLE || !files.GetFileSize(emptied, &size) || size != 0) {
          why += "not emptied; ";
        }
        files.CloseHandle(emptied);
        const FileHandle created = files.CreateAlways(dir.File("new"));
        if (created == INVALID_FILE_HANDLE) why += "not created; ";
        files.CloseHandle(created);
        if (files.CreateAlways(dir.File("ro")) != INVALID_FILE_HANDLE) why += "read-only emptied; ";
        return why;
      },
      /*unprivileged=*/true);
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace tolvane
