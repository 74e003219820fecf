// The Win32 file back-end on real files, through the settings file object that uses it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_exe_path.h"
#include "platform/win32/win32_file_api.h"
#include "settings/ini_file.h"

namespace tolvane {
namespace {

// Keeps the text of message boxes instead of showing them, so a test can run unattended and check
// that a load or a save brought up none.
struct Messages : MessageBoxApi {
  std::vector<std::string> shown;
  void AfxMessageBox(const std::string& text) override { shown.push_back(text); }
};

// The old text has 10 bytes and the new one 29, with one more section, so a file left half
// replaced would match neither.
const std::string kOld = "[COM]\r\n5\r\n";
const std::string kNew = "[COM]\r\n7\r\n[TERMI1]\r\n{ENTER}\r\n";

// Gives each test a folder of its own with the path of a settings file that does not exist yet.
// Put, Get and Entries go straight to the system, so what they write and report does not depend on
// the back-end being tested.
class Win32FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    // The process id and the test name keep runs side by side apart. The closing backslash lets
    // file names be appended directly.
    folder_ = std::string(temp) + "tolvane-files-" + std::to_string(::GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
    ASSERT_TRUE(files_.CreateFolders(folder_));
    path_ = folder_ + "tolvane.ini";
  }
  // Attributes are reset first because DeleteFileA refuses a read-only file, which one test leaves
  // behind. The search is closed before the folder goes, and the folder can only be removed once
  // it is empty; handles still open in a test would prevent that.
  void TearDown() override {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder_ + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string entry = folder_ + found.cFileName;
        ::SetFileAttributesA(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(entry.c_str());
      } while (::FindNextFileA(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryA(folder_.c_str());
  }

  // Replaces whatever the file held, and closes it before returning: it is opened without sharing,
  // so a handle left open would block the opens that follow.
  void Put(const std::string& text) {
    HANDLE h = ::CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    ::CloseHandle(h);
  }

  // Gives "<missing>" for every failed open, a file held exclusively included, so holders must
  // close first. Reads at most 4096 bytes, plenty for the texts here.
  std::string Get(const std::string& path) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[4096];
    DWORD done = 0;
    ::ReadFile(h, buffer, sizeof buffer, &done, nullptr);
    ::CloseHandle(h);
    return std::string(buffer, done);
  }

  // Every entry of the folder: a save must leave no temporary file behind.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder_ + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      // The system lists these two for the folder itself; without them an empty folder gives an
      // empty list.
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
  }

  // The reason of the last failed Save, with the system's own text.
  int Save(FileApi& files, const std::string& text) {
    CINIFile ini(files, messages_);
    // Each step runs only if the one before it succeeded, and a failure in any of them gives 0.
    // The result of CloseFile counts as well, since the old file is replaced only there.
    const int saved = ini.CreateAlways(path_) && ini.WriteText(text.c_str()) ? ini.CloseFile() : 0;
    lastFailure_ = ini.LastError();
    return saved;
  }
  // An empty text means that the last Save left no error, whatever the kind says.
  OsErrorKind SaveFailure() const {
    return lastFailure_.text.empty() ? OsErrorKind::None : lastFailure_.kind;
  }
  OsError lastFailure_;

  Win32FileApi files_;
  Messages messages_;
  std::string folder_;
  std::string path_;
};

TEST_F(Win32FilesTest, LoadReadsTheWholeFileAndHoldsItExclusively) {
  Put(kOld);
  CINIFile ini(files_, messages_);
  ASSERT_EQ(ini.OpenExisting(path_), 1);
  // Another instance of the program is kept out while the file is open.
  Win32FileApi other;
  // Starts as kNone so that the value checked below must come from the call. A file that is there
  // but held has to be told apart from a missing one: kOther, not kNotFound.
  FileError error = FileError::kNone;
  EXPECT_EQ(other.OpenExisting(path_, &error), INVALID_FILE_HANDLE);
  EXPECT_EQ(error, FileError::kOther);
  auto text = ini.ReadAll();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text.get()), kOld);
  EXPECT_NE(ini.CloseFile(), 0);
  // Opens now that the first holder has closed, which shows that the refusal above came from the
  // hold alone.
  FileHandle reopened = other.OpenExisting(path_, nullptr);
  EXPECT_NE(reopened, INVALID_FILE_HANDLE);
  other.CloseHandle(reopened);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(Win32FilesTest, SafeSaveReplacesTheFileWhole) {
  Put(kOld);
  CINIFile ini(files_, messages_);
  ASSERT_EQ(ini.CreateAlways(path_), 1);
  ASSERT_EQ(ini.WriteText(kNew.c_str()), 1);
  // Until the save closes no other instance can take the file.
  Win32FileApi other;
  EXPECT_EQ(other.OpenExisting(path_, nullptr), INVALID_FILE_HANDLE);
  EXPECT_EQ(ini.CloseFile(), 1);
  EXPECT_EQ(Get(path_), kNew);
  // Exactly one entry: the temporary file of the save is gone as well.
  EXPECT_EQ(Entries(), std::vector<std::string>{"tolvane.ini"});
  // The first save beside an empty folder creates the file.
  ASSERT_TRUE(::DeleteFileA(path_.c_str()));
  EXPECT_EQ(Save(files_, kOld), 1);
  EXPECT_EQ(Get(path_), kOld);
}

TEST_F(Win32FilesTest, AbandonedOrFailedSavesLeaveTheOldFile) {
  Put(kOld);
  {
    // The inner scope ends the second save without a CloseFile, so the destructor has to drop it
    // and its temporary file before the folder is checked.
    CINIFile ini(files_, messages_);
    ASSERT_EQ(ini.CreateAlways(path_), 1);
    ASSERT_EQ(ini.WriteText(kNew.c_str()), 1);
    // The next save starts before this one closed: this one is dropped.
    ASSERT_EQ(ini.CreateAlways(path_), 1);
    // Empty text counts as a failed write, so a save can't go on to leave an empty settings file.
    EXPECT_EQ(ini.WriteText(""), 0);
  }
  EXPECT_EQ(Get(path_), kOld);
  EXPECT_EQ(Entries(), std::vector<std::string>{"tolvane.ini"});
}

TEST_F(Win32FilesTest, FilesThatMayNotBeTouchedFailAndStayAsTheyAre) {
  Put(kOld);
  // Held by another instance.
  Win32FileApi other;
  FileHandle held = other.OpenExisting(path_, nullptr);
  ASSERT_NE(held, INVALID_FILE_HANDLE);
  {
    // A scope of its own, so this object is gone before the save below tries the same file.
    CINIFile ini(files_, messages_);
    EXPECT_EQ(ini.OpenExisting(path_), 0);
  }
  EXPECT_EQ(Save(files_, kNew), 0);
  EXPECT_EQ(SaveFailure(), OsErrorKind::Busy);
  // Released before Get, which could not open the file while it is held and would report it
  // missing.
  other.CloseHandle(held);
  EXPECT_EQ(Get(path_), kOld);
  // Read-only: neither loaded (read and write access is always asked for) nor replaced.
  ASSERT_TRUE(::SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    CINIFile ini(files_, messages_);
    EXPECT_EQ(ini.OpenExisting(path_), 0);
  }
  EXPECT_EQ(Save(files_, kNew), 0);
  // Read-only gives AccessDenied where a file held elsewhere gave Busy, so the two causes stay
  // distinguishable for the caller.
  EXPECT_EQ(SaveFailure(), OsErrorKind::AccessDenied);
  EXPECT_EQ(Get(path_), kOld);
  EXPECT_EQ(Entries(), std::vector<std::string>{"tolvane.ini"});
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(Win32FilesTest, MissingFolderIsNotFoundAndCannotBeSavedTo) {
  const std::string missing = folder_ + "gone\\tolvane.ini";
  FileError error = FileError::kNone;
  EXPECT_EQ(files_.OpenExisting(missing, &error), INVALID_FILE_HANDLE);
  EXPECT_EQ(error, FileError::kNotFound);
  // Here the folder exists and only the file is missing. Windows has separate error codes for a
  // missing path and a missing file; both must come out as kNotFound.
  EXPECT_EQ(files_.OpenExisting(path_, &error), INVALID_FILE_HANDLE);
  EXPECT_EQ(error, FileError::kNotFound);
  CINIFile ini(files_, messages_);
  EXPECT_EQ(ini.CreateAlways(missing), 0);
  EXPECT_EQ(ini.LastError().kind, OsErrorKind::NotFound);
  EXPECT_FALSE(ini.LastError().text.empty());
  EXPECT_FALSE(files_.FileExists(missing));
  EXPECT_FALSE(files_.IsFolderWritable(folder_ + "gone"));
  EXPECT_TRUE(files_.IsFolderWritable(folder_));
  // The failed save and the check for a writable folder must leave nothing behind.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Win32FilesTest, StaleTemporaryFilesGoUnlessASaveHoldsThem) {
  Put(kOld);
  // The two names differ only in the part after "save-": eight hex digits in the first, a word
  // that is no hex number in the second. The clean-up must take the first and leave the second.
  const std::string stale = folder_ + ".tolvane.ini.save-0123abcd.tmp";
  const std::string other = folder_ + ".tolvane.ini.save-notmine.tmp";
  for (const auto& p : {stale, other}) {
    HANDLE h = ::CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
  }
  // A save in progress holds its temporary file: the next save's clean-up must spare it.
  Win32FileApi otherInstance;
  std::string inProgress;
  FileHandle temp = otherInstance.CreateTempBeside(path_, &inProgress);
  ASSERT_NE(temp, INVALID_FILE_HANDLE);
  // The save succeeds although one temporary file can't be cleared away.
  EXPECT_EQ(Save(files_, kNew), 1);
  EXPECT_FALSE(files_.FileExists(stale));
  EXPECT_TRUE(files_.FileExists(other));
  EXPECT_TRUE(files_.FileExists(inProgress));
  otherInstance.CloseHandle(temp);
  EXPECT_EQ(Get(path_), kNew);
}

TEST(Win32ExePathTest, ModuleFileNameIsThisProgramCutToTheBuffer) {
  Win32ExePath exe;
  char full[256] = {};
  const int length = exe.ModuleFileName(full, 255);
  ASSERT_GT(length, 0);
  const std::string path(full);
  EXPECT_EQ(static_cast<int>(path.size()), length);
  // The name of the test program itself, so this has to change together with the name it is built
  // under.
  const std::string name = "win32_backend_tests.exe";
  ASSERT_GE(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
  EXPECT_NE(path.find('\\'), std::string::npos);
  char small[10];
  // Filled with x so that the zero at the end must have been written by the call: a size of 10
  // leaves room for 9 characters and the terminator.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(exe.ModuleFileName(small, 10), 9);
  EXPECT_EQ(small[9], '\0');
  EXPECT_EQ(std::string(small), path.substr(0, 9));
}

// An installed copy keeps its settings in the user's local application data, and Program Files
// (either one, in any letter case) is where installed copies live.
TEST(Win32ExePathTest, KnownFolders) {
  Win32ExePath exe;
  const std::string local = exe.GetUserConfigHome();
  const std::string ending = "\\AppData\\Local";
  ASSERT_GE(local.size(), ending.size());
  EXPECT_EQ(local.substr(local.size() - ending.size()), ending);
  EXPECT_EQ(exe.GetUserSettingsFolder(), local + "\\Tolvane");
  // "C:\Program Filesx" starts with the same letters but is another folder, so comparing the
  // beginning alone is not enough: the match must end at a backslash or at the end of the text. An
  // empty folder counts as not installed.
  const struct {
    const char* folder;
    bool installed;
  } cases[] = {
      {"C:\\Program Files\\Tolvane\\", true},
      {"c:\\PROGRAM FILES\\Tolvane\\", true},
      {"C:\\Program Files (x86)\\Tolvane\\", true},
      {"C:\\Program Files", true},
      {"C:\\Program Filesx\\Tolvane\\", false},
      {"C:\\Tools\\Tolvane\\", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exe.IsInstalledProgramFolder(c.folder), c.installed) << c.folder;
}

// A user name or folder outside the ANSI code page: the settings are saved to and read from the
// file of that very name (UTF-8 inside, UTF-16 at the system).
TEST(Win32FilesUnicodeTest, PathsOutsideTheAnsiCodePage) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  // Polish and Greek letters in one name, so that no single-byte Windows code page can hold them
  // all.
  const std::wstring wideFolder = std::wstring(temp) +
                                  L"tolvane-\u0141\u00f3d\u017a-\u03a9\u03bc-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"\\";
  const std::string folder = WideToUtf8(wideFolder);
  const std::string path = folder + "tolvane.ini";
  Win32FileApi files;
  Messages messages;
  ASSERT_TRUE(files.CreateFolders(folder));
  CINIFile ini(files, messages);
  ASSERT_EQ(ini.CreateAlways(path), 1);
  ASSERT_EQ(ini.WriteText(kNew.c_str()), 1);
  ASSERT_EQ(ini.CloseFile(), 1);
  // Asks the system for the wide name directly. A name garbled the same way on saving and loading
  // would still read back correctly through the back-end.
  EXPECT_NE(::GetFileAttributesW((wideFolder + L"tolvane.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(ini.OpenExisting(path), 1);
  const auto text = ini.ReadAll();
  // Closed before the checks, so that the file is free to be copied and removed below.
  ini.CloseFile();
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text.get()), kNew);
  // A preset copied next to it, and the copy never replaces a file that exists.
  const std::string copy = folder + "copy.ini";
  EXPECT_TRUE(files.CopyNewFile(path, copy));
  // The first copy now exists, so the same call must fail.
  EXPECT_FALSE(files.CopyNewFile(path, copy));
  EXPECT_TRUE(files.RemoveFile(copy));
  EXPECT_TRUE(files.RemoveFile(path));
  ::RemoveDirectoryW(wideFolder.c_str());
}

}  // namespace
}  // namespace tolvane
