/*
 * Carries out the program's file operations through Win32 calls and remembers the path of each
 * handle it gives out in open_. A safe save depends on that record: CreateTempBeside makes the new
 * file, the caller writes, flushes and closes it, and RenameOver finds and closes the handle still
 * held on the target before moving. CloseHandle later settles the entry left behind. LastOsError
 * reads the thread's last error, so it has to be asked right after the failure, before another
 * system call replaces the code.
 */
#include "platform/win32/win32_file_api.h"

#include <cstring>
#include <random>

#include "platform/save_temp_name.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_error.h"

namespace tolvane {

namespace {

HANDLE ToHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

HANDLE OpenExclusive(const std::string& path, DWORD disposition) {
  const std::wstring wide = Utf8ToWide(path);
  // Windows refuses write access to a read-only file, but a file system that does not enforce
  // the attribute (Wine running as root, some network shares) would let it be overwritten.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // CREATE_NEW is exempt because it cannot overwrite: an existing file makes it fail by itself
  // with ERROR_FILE_EXISTS, which CreateTempBeside needs to see to try another name. For the other
  // dispositions the error is set by hand, so LastOsError reports AccessDenied as for a refusal by
  // the system.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      disposition != CREATE_NEW) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The folder keeps its separator, so a name can be appended directly: "C:\a\b.ini" gives "C:\a\"
// and "b.ini", while a bare "b.ini" gives ".\" and "b.ini".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const auto cut = path.find_last_of("\\/");
  *folder = cut == std::string::npos ? std::string(".\\") : path.substr(0, cut + 1);
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

// Temporary files a killed save left behind. One that a save in progress holds is open without
// sharing, so deleting it fails and it stays.
void RemoveStaleTemps(const std::string& folder, const std::string& prefix) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Utf8ToWide(folder + prefix + "*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = WideToUtf8(found.cFileName);
    // The wildcard only narrows the search; IsSaveTempOf decides on the exact name before anything
    // is deleted.
    if (IsSaveTempOf(name, prefix)) ::DeleteFileW(Utf8ToWide(folder + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

// Every handle the class gives out passes through here. A failed open is turned into
// INVALID_FILE_HANDLE and leaves no entry in open_.
FileHandle Win32FileApi::Remember(void* handle, const std::string& path) {
  if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_HANDLE;
  const auto file = reinterpret_cast<FileHandle>(handle);
  open_[file] = Opened{path, false};
  return file;
}

FileHandle Win32FileApi::OpenExisting(const std::string& path, FileError* error) {
  HANDLE h = OpenExclusive(path, OPEN_EXISTING);
  if (error) {
    // The last error is meaningful only after a failure; a successful open may leave an older code
    // or ERROR_ALREADY_EXISTS in place.
    const DWORD code = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    *error = code == ERROR_SUCCESS                                            ? FileError::kNone
             : (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? FileError::kNotFound
                                                                              : FileError::kOther;
  }
  return Remember(h, path);
}

FileHandle Win32FileApi::CreateAlways(const std::string& path) {
  return Remember(OpenExclusive(path, CREATE_ALWAYS), path);
}

bool Win32FileApi::GetFileSize(FileHandle file, std::uint64_t* size) {
  // The high part too: a file of 4 GiB and a few bytes must not pass for a small one.
  DWORD high = 0;
  const DWORD low = ::GetFileSize(ToHandle(file), &high);
  // The low part of a real size can equal INVALID_FILE_SIZE, so only the last error tells failure
  // from such a file. A file of 4 GiB and 5 bytes has high 1 and low 5, giving 4294967301.
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return false;
  *size = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

bool Win32FileApi::ReadFile(FileHandle file, void* buffer, std::size_t count, std::size_t* done) {
  *done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    const std::size_t left = count - *done;
    // The system call takes a 32-bit count, so larger requests go in pieces of at most 1 GiB; 2.5
    // GiB takes three calls of 1, 1 and 0.5 GiB.
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(ToHandle(file), bytes + *done, ask, &got, nullptr)) return false;
    // Zero bytes mean the end of the file. That is a success with *done below count, so the caller
    // must look at *done.
    if (got == 0) break;
    *done += got;
  }
  return true;
}

bool Win32FileApi::WriteFile(FileHandle file, const void* buffer, std::size_t count,
                             std::size_t* done) {
  *done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    const std::size_t left = count - *done;
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD put = 0;
    // A failure after some bytes were written still returns true, with *done below count; false
    // means nothing was written. The caller must compare *done with count to know that the data is
    // complete.
    if (!::WriteFile(ToHandle(file), bytes + *done, ask, &put, nullptr)) return *done != 0;
    if (put == 0) break;
    *done += put;
  }
  return true;
}

bool Win32FileApi::FlushFileBuffers(FileHandle file) {
  return ::FlushFileBuffers(ToHandle(file)) != 0;
}

// A handle that RenameOver has closed must not be closed again, because the system may have given
// its value to another object. Such an entry is only erased and counts as a success.
bool Win32FileApi::CloseHandle(FileHandle file) {
  auto it = open_.find(file);
  if (it != open_.end()) {
    const bool closedEarly = it->second.closedEarly;
    open_.erase(it);
    if (closedEarly) return true;
  }
  if (file == INVALID_FILE_HANDLE) return false;
  return ::CloseHandle(ToHandle(file)) != 0;
}

// The temporary file lies in the target's own folder, so the later move normally stays on one
// volume. *tempPath is set only on success, and the returned handle is the caller's to close.
FileHandle Win32FileApi::CreateTempBeside(const std::string& target, std::string* tempPath) {
  std::string folder, name;
  SplitPath(target, &folder, &name);
  const std::string prefix = SaveTempPrefix(name);
  RemoveStaleTemps(folder, prefix);

  std::random_device seed;
  std::mt19937 random(seed() ^ ::GetTickCount() ^ ::GetCurrentProcessId());
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string path = folder + SaveTempName(prefix, random());
    HANDLE h = OpenExclusive(path, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // Only a name already taken is worth another try, up to 64 names; other errors, such as a
      // refused folder, would repeat with each name.
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return INVALID_FILE_HANDLE;
    }
    *tempPath = path;
    return Remember(h, path);
  }
  return INVALID_FILE_HANDLE;
}

bool Win32FileApi::RenameOver(const std::string& from, const std::string& to) {
  const std::wstring target = Utf8ToWide(to);
  // The old file is held without delete sharing, which would make the move fail.
  for (auto& [file, opened] : open_) {
    // Paths are compared as text without letter case, so the target must be spelled as it was when
    // opened.
    if (!opened.closedEarly && _wcsicmp(Utf8ToWide(opened.path).c_str(), target.c_str()) == 0) {
      ::CloseHandle(ToHandle(file));
      // The entry stays in open_ so the caller's own CloseHandle still succeeds. It stays marked
      // even if the move below fails, since the old handle is gone either way.
      opened.closedEarly = true;
    }
  }
  return ::MoveFileExW(Utf8ToWide(from).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool Win32FileApi::RemoveFile(const std::string& path) {
  return ::DeleteFileW(Utf8ToWide(path).c_str()) != 0;
}

bool Win32FileApi::FileExists(const std::string& path) {
  return ::GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32FileApi::IsFolderWritable(const std::string& folder) {
  // Windows has no access() that answers for ACLs: try to make a file there, gone on close.
  std::string probe = folder.empty() ? std::string(".") : folder;
  if (!IsSeparator(probe.back())) probe += '\\';
  // The process id keeps two running instances from colliding on the probe's name, and CREATE_NEW
  // keeps an existing file from being overwritten.
  probe += ".tolvane-write-test-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
  HANDLE h = ::CreateFileW(Utf8ToWide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool Win32FileApi::CreateFolders(const std::string& folder) {
  std::string path;
  // Each separator ends one prefix to create, and the extra round at i == size creates the full
  // path. For "C:\a\b" the prefix "C:" is skipped, then "C:\a" and "C:\a\b" are made.
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || IsSeparator(folder[i])) {
      // Drive roots ("C:") and the empty start of "\\server" paths are not made.
      if (!path.empty() && path.back() != ':' && !IsSeparator(path.back())) {
        ::CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr);
      }
    }
    if (i < folder.size()) path += folder[i];
  }
  // Results of the single creations are ignored, because a folder that already exists fails there
  // too; what counts is whether the full path is a folder at the end.
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32FileApi::CopyNewFile(const std::string& from, const std::string& to) {
  // The copy takes the source's attributes: a preset marked read-only would make the user's
  // own settings file one that can never be saved.
  const std::wstring target = Utf8ToWide(to);
  // TRUE makes the copy fail if the target exists, so an existing settings file is never replaced.
  if (!::CopyFileW(Utf8ToWide(from).c_str(), target.c_str(), TRUE)) return false;
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::SetLastError(ERROR_SUCCESS);
  return true;
}

OsError Win32FileApi::LastOsError() const {
  // The code is read first, because the calls made for the message text can change it.
  const DWORD code = ::GetLastError();
  OsError e;
  switch (code) {
    case ERROR_SUCCESS:
      return e;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      e.kind = OsErrorKind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      e.kind = OsErrorKind::AccessDenied;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      e.kind = OsErrorKind::Busy;
      break;
    default:
      e.kind = OsErrorKind::Other;
      break;
  }
  e.code = static_cast<long>(code);
  e.text = Win32ErrorText(code);
  return e;
}

}  // namespace tolvane
