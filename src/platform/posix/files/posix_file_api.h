// Files on POSIX. "No sharing while open" is an exclusive, non-blocking flock() taken at
// open: every instance of the program takes it, so a second one cannot open a file the
// first holds. Files are always opened for reading and writing, so a read-only file fails.
#pragma once

#include "platform/file_api.h"

namespace tolvane {

class PosixFileApi : public FileApi {
 public:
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

  // A temporary file of a save older than this, and held by nobody, was left by a save that
  // was killed; it is removed by the next save of the same target.
  static constexpr int kStaleTempSeconds = 60;
};

}  // namespace tolvane
