// The save's logic against files whose faults are under test control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/memory_file_api.h"

namespace tolvane {
namespace {

struct Messages : MessageBoxApi {
  std::vector<std::string> shown;
  void AfxMessageBox(const std::string& text) override { shown.push_back(text); }
};

const std::string kPath = "/cfg/tolvane.ini";
const std::string kOld = "[COM]\r\n5\r\n";
const std::string kNew = "[COM]\r\n7\r\n";

struct SaveFault {
  const char* name;
  void (*arrange)(MemoryFileApi&);
  int createResult;
  int writeResult;
  int closeResult;
};

// Whatever fails on the way, the old file stays whole, nothing is left beside it and no
// failure is reported as success.
TEST(IniFileSaveTest, FailuresLeaveTheOldFile) {
  const SaveFault cases[] = {
      {"no fault", [](MemoryFileApi&) {}, 1, 1, 1},
      {"disk fills mid-write", [](MemoryFileApi& f) { f.writeLimit = 4; }, 1, 0, 0},
      {"disk already full", [](MemoryFileApi& f) { f.writeLimit = 0; }, 1, 0, 0},
      {"flush fails", [](MemoryFileApi& f) { f.flushFails = true; }, 1, 1, 0},
      {"rename fails", [](MemoryFileApi& f) { f.replaceFails = true; }, 1, 1, 0},
      // The file itself may be written: rewritten in place, since no temporary file can be made.
      {"nothing new can be created beside it", [](MemoryFileApi& f) { f.creationFails = true; }, 1,
       1, 1},
      {"read-only file", [](MemoryFileApi& f) { f.readOnly.insert(kPath); }, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileApi files;
    Messages messages;
    files.files[kPath] = kOld;
    c.arrange(files);
    {
      CINIFile ini(files, messages);
      EXPECT_EQ(ini.CreateAlways(kPath), c.createResult);
      EXPECT_EQ(ini.WriteText(kNew.c_str()), c.writeResult);
      EXPECT_EQ(ini.CloseFile(), c.closeResult);
      EXPECT_EQ(ini.m_hFile, INVALID_FILE_HANDLE);
    }
    EXPECT_EQ(files.files.size(), 1u);
    EXPECT_EQ(files.files[kPath], c.closeResult ? kNew : kOld);
    EXPECT_EQ(files.OpenHandles(), 0);
    EXPECT_TRUE(messages.shown.empty());
  }
}

TEST(IniFileSaveTest, NoFileAndNothingCanBeCreated) {
  MemoryFileApi files;
  Messages messages;
  files.creationFails = true;
  CINIFile ini(files, messages);
  EXPECT_EQ(ini.CreateAlways(kPath), 0);
  EXPECT_EQ(ini.WriteText(kNew.c_str()), 0);
  EXPECT_TRUE(files.files.empty());
}

TEST(IniFileSaveTest, FileHeldElsewhereCannotBeSaved) {
  MemoryFileApi files;
  Messages messages;
  files.files[kPath] = kOld;
  const FileHandle other = files.OpenExisting(kPath, nullptr);
  ASSERT_NE(other, INVALID_FILE_HANDLE);
  CINIFile ini(files, messages);
  EXPECT_EQ(ini.CreateAlways(kPath), 0);
  EXPECT_EQ(ini.OpenExisting(kPath), 0);
  files.CloseHandle(other);
  EXPECT_EQ(files.files[kPath], kOld);
}

// The dialog's sequence: a failed write returns at once and leaves the save open; the next
// CreateAlways abandons it, so the old file never sees the half-written text.
TEST(IniFileSaveTest, FailedWriteThenNextSave) {
  MemoryFileApi files;
  Messages messages;
  files.files[kPath] = kOld;
  CINIFile ini(files, messages);
  files.writeLimit = 3;
  ASSERT_EQ(ini.CreateAlways(kPath), 1);
  ASSERT_EQ(ini.WriteText(kNew.c_str()), 0);
  EXPECT_EQ(files.files[kPath], kOld);
  // While the failed save is open, the file stays held.
  EXPECT_EQ(files.OpenExisting(kPath, nullptr), INVALID_FILE_HANDLE);
  files.writeLimit = SIZE_MAX;
  ASSERT_EQ(ini.CreateAlways(kPath), 1);
  ASSERT_EQ(ini.WriteText(kNew.c_str()), 1);
  ASSERT_EQ(ini.CloseFile(), 1);
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files[kPath], kNew);
  EXPECT_EQ(files.OpenHandles(), 0);
}

TEST(IniFileSaveTest, AbandonedSaveIsCleanedUpOnDestruction) {
  MemoryFileApi files;
  Messages messages;
  files.files[kPath] = kOld;
  {
    CINIFile ini(files, messages);
    ASSERT_EQ(ini.CreateAlways(kPath), 1);
    ASSERT_EQ(ini.WriteText("half"), 1);
  }
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files[kPath], kOld);
  EXPECT_EQ(files.OpenHandles(), 0);
}

TEST(IniFileSaveTest, EmptyTextAndMissingFile) {
  MemoryFileApi files;
  Messages messages;
  CINIFile ini(files, messages);
  // No file yet: the save creates it.
  ASSERT_EQ(ini.CreateAlways(kPath), 1);
  EXPECT_EQ(ini.WriteText(""), 0);
  EXPECT_EQ(ini.CloseFile(), 1);
  EXPECT_EQ(files.files[kPath], "");
  EXPECT_EQ(ini.CloseFile(), 0);
  EXPECT_EQ(ini.WriteText("x"), 0);
}

TEST(IniFileReadTest, ReadAllResults) {
  const struct {
    const char* name;
    std::string content;
    bool open;
    bool expectText;
    std::vector<std::string> messages;
  } cases[] = {
      {"ordinary", "[COM]\r\n3\r\n", true, true, {}},
      {"empty file", "", true, true, {}},
      {"NUL inside is kept", std::string("a\0b", 3), true, true, {}},
      {"no file open", "x", false, false, {}},
      {"over the size limit",
       std::string(CINIFile::kMaxFileSize + 1, 'x'),
       true,
       false,
       {"Impossibile allocare la memoria necessaria!"}},
      {"at the size limit", std::string(CINIFile::kMaxFileSize, 'x'), true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileApi files;
    Messages messages;
    files.files[kPath] = c.content;
    CINIFile ini(files, messages);
    ini.m_nReadPos = 99;
    if (c.open) {
      ASSERT_EQ(ini.OpenExisting(kPath), 1);
    }
    auto text = ini.ReadAll();
    ASSERT_EQ(text != nullptr, c.expectText);
    if (text) {
      EXPECT_EQ(std::string(text.get(), c.content.size() + 1), c.content + '\0');
      EXPECT_EQ(ini.m_nReadPos, 0);
    }
    EXPECT_EQ(messages.shown, c.messages);
    ini.CloseFile();
    EXPECT_EQ(files.OpenHandles(), 0);
  }
}

// A file that shrinks between the size and the read gives the read message.
TEST(IniFileReadTest, ShortReadShowsMessage) {
  struct Shrinking : MemoryFileApi {
    bool ReadFile(FileHandle file, void* buffer, std::size_t count, std::size_t* done) override {
      MemoryFileApi::ReadFile(file, buffer, count / 2, done);
      return true;
    }
  } files;
  Messages messages;
  files.files[kPath] = "[COM]\r\n3\r\n";
  CINIFile ini(files, messages);
  ASSERT_EQ(ini.OpenExisting(kPath), 1);
  EXPECT_EQ(ini.ReadAll(), nullptr);
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Impossibile leggere il file!"});
  // The file stays open for the caller to close.
  EXPECT_NE(ini.m_hFile, INVALID_FILE_HANDLE);
  EXPECT_EQ(ini.CloseFile(), 1);
}

}  // namespace
}  // namespace tolvane
