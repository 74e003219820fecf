// Files on Windows: CreateFileW with no sharing, so a second instance of the program cannot open
// a file the first holds, and a read-only file (opened for writing too) fails.
//
// The safe save renames a flushed temporary file over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Windows refuses to replace a file that
// is open without delete sharing, and the save holds the old file open until then: RenameOver
// closes this object's own handle on the target right before the move. Sharing the old file for
// deletion instead would keep it held to the end, but whether Windows replaces a file that is
// still open depends on the file system and the Windows version; closing first behaves the same
// everywhere. In the moment between the close and the move another instance may open the file;
// the move then fails and the old file stays whole.
// Paths are UTF-8 here and UTF-16 at the calls, so no path depends on the ANSI code page.
#pragma once

#include <map>
#include <string>

#include "platform/file_api.h"

namespace tolvane {

class Win32FileApi : public FileApi {
 public:
  Win32FileApi() = default;
  Win32FileApi(const Win32FileApi&) = delete;
  Win32FileApi& operator=(const Win32FileApi&) = delete;

  FileHandle OpenExisting(const std::string& path, FileError* error) override;
  FileHandle CreateAlways(const std::string& path) override;
  bool GetFileSize(FileHandle file, std::uint64_t* size) override;
  bool ReadFile(FileHandle file, void* buffer, std::size_t count, std::size_t* done) override;
  bool WriteFile(FileHandle file, const void* buffer, std::size_t count,
                 std::size_t* done) override;
  bool FlushFileBuffers(FileHandle file) override;
  bool CloseHandle(FileHandle file) override;
  FileHandle CreateTempBeside(const std::string& target, std::string* tempPath) override;
  bool RenameOver(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool IsFolderWritable(const std::string& folder) override;
  bool CreateFolders(const std::string& folder) override;
  bool CopyNewFile(const std::string& from, const std::string& to) override;
  OsError LastOsError() const override;

 private:
  struct Opened {
    std::string path;
    bool closedEarly = false;  // closed by RenameOver; CloseHandle then only forgets it
  };
  FileHandle Remember(void* handle, const std::string& path);

  std::map<FileHandle, Opened> open_;
};

}  // namespace tolvane
