// The file operations the settings file needs from the operating system, shaped after the
// Win32 file calls. A file opened here is exclusive to its holder: another instance of the
// program cannot open it until it is closed.
//
// Names avoid the Win32 macros (DeleteFile, ReplaceFile, ...) so a Windows back-end can
// include <windows.h> beside this header.
//
// Besides the plain calls, a save goes through a temporary file beside the target that is
// renamed over it once written whole and flushed, so the target is always either the old
// file or the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_error.h"

namespace tolvane {

using FileHandle = std::intptr_t;
inline constexpr FileHandle INVALID_FILE_HANDLE = -1;

// Why an open failed, for the callers that must tell "no file yet" from "may not touch it".
enum class FileError {
  kNone,
  kNotFound,  // no such file (or folder on the way)
  kOther,     // read-only, not permitted, held by another program, a folder, ...
};

class FileApi {
 public:
  virtual ~FileApi() = default;

  // Opens an existing file for reading and writing, exclusive while open. A read-only file,
  // one the user may not write or one another instance holds fails. `error` may be null.
  virtual FileHandle OpenExisting(const std::string& path, FileError* error) = 0;
  // Creates the file, or empties an existing one, for reading and writing, exclusive.
  virtual FileHandle CreateAlways(const std::string& path) = 0;
  virtual bool GetFileSize(FileHandle file, std::uint64_t* size) = 0;
  // Reads up to `count` bytes at the current position; stops early only at the end of the
  // file or on an error. `*done` gets the bytes read.
  virtual bool ReadFile(FileHandle file, void* buffer, std::size_t count, std::size_t* done) = 0;
  // Writes `count` bytes at the current position. `*done` gets the bytes written, which is
  // less than `count` when the device filled up.
  virtual bool WriteFile(FileHandle file, const void* buffer, std::size_t count,
                         std::size_t* done) = 0;
  // Pushes written bytes to the storage device.
  virtual bool FlushFileBuffers(FileHandle file) = 0;
  virtual bool CloseHandle(FileHandle file) = 0;

  // Creates a new, uniquely named, empty file in the folder of `target` (never an existing
  // file), exclusive like the others, with the target's permissions when it exists. Stale
  // temporaries that a killed save left behind for the same target are removed first.
  virtual FileHandle CreateTempBeside(const std::string& target, std::string* tempPath) = 0;
  // Puts `from` in the place of `to` in one step and makes the change durable.
  virtual bool RenameOver(const std::string& from, const std::string& to) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;

  // What the settings path needs.
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool IsFolderWritable(const std::string& folder) = 0;
  // Creates the folder and any missing parents; true when it exists afterwards.
  virtual bool CreateFolders(const std::string& folder) = 0;
  // Copies `from` to a new file `to`; never replaces an existing `to`. Needs only read access
  // to `from`: a file an administrator put beside an installed program is read-only to users.
  virtual bool CopyNewFile(const std::string& from, const std::string& to) = 0;

  // The system's reason for the call that failed last, asked right after it: a later call may
  // replace it. Tells the user why a save failed.
  virtual OsError LastOsError() const = 0;
};

}  // namespace tolvane
