// Files held in memory, for the loader's fuzzer and for tests that need faults a real disk
// will not produce on demand (a short write, a failed flush or rename). Exclusive opens are
// honoured; paths are plain keys, folders are not modelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/file_api.h"

namespace tolvane {

class MemoryFileApi : public FileApi {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> readOnly;     // OpenExisting and CreateAlways fail on these
  bool creationFails = false;         // nothing new can be created
  std::size_t writeLimit = SIZE_MAX;  // bytes a write can store before the "disk" is full
  bool flushFails = false;
  bool replaceFails = false;
  std::set<std::string> readFails;  // reads of these stop half-way with an I/O error

  int OpenHandles() const { return static_cast<int>(open_.size()); }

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
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  bool IsFolderWritable(const std::string&) override { return !creationFails; }
  bool CreateFolders(const std::string&) override { return true; }
  bool CopyNewFile(const std::string& from, const std::string& to) override;
  OsError LastOsError() const override { return lastError_; }

  // The reasons this "disk" gives, as POSIX words them.
  static inline const OsError kNotFoundError{OsErrorKind::NotFound, 2, "No such file or directory"};
  static inline const OsError kDeniedError{OsErrorKind::AccessDenied, 13, "Permission denied"};
  static inline const OsError kBusyError{OsErrorKind::Busy, 11, "another program has it open"};
  static inline const OsError kDiskFullError{OsErrorKind::Other, 28, "No space left on device"};
  static inline const OsError kIoError{OsErrorKind::Other, 5, "Input/output error"};

 private:
  struct Open {
    std::string path;
    std::size_t pos = 0;
  };
  bool Held(const std::string& path) const;
  FileHandle Fail(const OsError& error);
  FileHandle Add(const std::string& path);

  std::map<FileHandle, Open> open_;
  FileHandle next_ = 3;
  int tempCounter_ = 0;
  OsError lastError_;
};

}  // namespace tolvane
