// Files on POSIX. "No sharing while open" is an exclusive, non-blocking flock() taken at
// open: every instance of the program takes it, so a second one cannot open a file the
// first holds. Files are always opened for reading and writing, so a read-only file fails.
//
// Only what the user owns is used (owner_check.h): a settings file or folder that another
// user owns or may change is neither read nor written, and LastOsError says which and the fix.
// New files are never writable by group or others.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/file_api.h"

namespace tolvane {

struct TrustError;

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
  static constexpr mode_t kNewFileMode = 0644;

 private:
  // Opens a file where the owner check lets it, with the exclusive lock; -1 with errno set
  // (EACCES and refusal_ for a refusal).
  int OpenTrusted(const std::string& path, int flags, mode_t mode);
  int Refused(const TrustError& error);

  // The refusal of the last call, if it was one: what LastOsError reports then.
  std::optional<OsError> refusal_;
};

}  // namespace tolvane
