#include "platform/posix/files/posix_file_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/posix/files/owner_check.h"
#include "platform/save_temp_name.h"

namespace tolvane {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Takes the exclusive lock on an open descriptor; -1 (errno set, descriptor closed) when
// another holder has it.
int Locked(int fd) {
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void SyncFolder(const TrustedFolder& folder) {
  const int dir = ::openat(folder.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void RemoveStaleTemps(const TrustedFolder& folder, const std::string& prefix) {
  const int listFd = ::openat(folder.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsSaveTempOf(name, prefix)) continue;
    // A save in progress holds the lock on its temporary file; an old, unlocked one was
    // left by a save that was killed. The age check covers the moment between a save's
    // create and its lock.
    const int fd =
        ::openat(folder.fd.Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime > PosixFileApi::kStaleTempSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folder.fd.Get(), name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

int PosixFileApi::Refused(const TrustError& error) {
  if (error.Refused()) {
    refusal_ = OsError{OsErrorKind::AccessDenied, EACCES, error.refusal};
    errno = EACCES;
  } else {
    errno = error.err;
  }
  return -1;
}

int PosixFileApi::OpenTrusted(const std::string& path, int flags, mode_t mode) {
  refusal_.reset();
  TrustedPlace place;
  TrustError error;
  if (!ResolveTrustedPlace(path, &place, &error)) return Refused(error);
  const int fd = OpenTrustedFile(place, flags, mode, &error);
  if (fd < 0) return Refused(error);
  return Locked(fd);
}

FileHandle PosixFileApi::OpenExisting(const std::string& path, FileError* error) {
  const int fd = OpenTrusted(path, O_RDWR, 0);
  if (error) {
    *error =
        fd >= 0 ? FileError::kNone : (errno == ENOENT ? FileError::kNotFound : FileError::kOther);
  }
  return fd >= 0 ? fd : INVALID_FILE_HANDLE;
}

FileHandle PosixFileApi::CreateAlways(const std::string& path) {
  const int fd = OpenTrusted(path, O_RDWR | O_CREAT, kNewFileMode);
  if (fd < 0) return INVALID_FILE_HANDLE;
  // Emptied only once the lock is ours, so a file another instance holds is left alone.
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return INVALID_FILE_HANDLE;
  }
  return fd;
}

bool PosixFileApi::GetFileSize(FileHandle file, std::uint64_t* size) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool PosixFileApi::ReadFile(FileHandle file, void* buffer, std::size_t count, std::size_t* done) {
  *done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    const ssize_t n = ::read(static_cast<int>(file), bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileApi::WriteFile(FileHandle file, const void* buffer, std::size_t count,
                             std::size_t* done) {
  *done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    const ssize_t n = ::write(static_cast<int>(file), bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return *done != 0;
    *done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileApi::FlushFileBuffers(FileHandle file) {
  return ::fsync(static_cast<int>(file)) == 0;
}

bool PosixFileApi::CloseHandle(FileHandle file) {
  if (file < 0) return false;
  // The descriptor is gone even when close reports an error; never retry it.
  return ::close(static_cast<int>(file)) == 0;
}

FileHandle PosixFileApi::CreateTempBeside(const std::string& target, std::string* tempPath) {
  refusal_.reset();
  // A save replaces the file a symbolic link points to, not the link.
  TrustedPlace place;
  TrustError error;
  if (!ResolveTrustedPlace(target, &place, &error)) {
    Refused(error);
    return INVALID_FILE_HANDLE;
  }
  const std::string prefix = SaveTempPrefix(place.name);
  RemoveStaleTemps(place.folder, prefix);

  struct stat targetStat;
  const bool hasTarget =
      ::fstatat(place.folder.fd.Get(), place.name.c_str(), &targetStat, AT_SYMLINK_NOFOLLOW) == 0;
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string name = SaveTempName(prefix, random());
    const int fd = Locked(::openat(place.folder.fd.Get(), name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                   kNewFileMode));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return INVALID_FILE_HANDLE;
    }
    // Never writable by others, whatever the umask or the old file said: the next start
    // would not read it.
    if (hasTarget) ::fchmod(fd, targetStat.st_mode & 07755);
    *tempPath = Join(place.folder.path, name);
    return fd;
  }
  return INVALID_FILE_HANDLE;
}

bool PosixFileApi::RenameOver(const std::string& from, const std::string& to) {
  refusal_.reset();
  TrustedPlace place;
  TrustError error;
  if (!ResolveTrustedPlace(to, &place, &error)) {
    Refused(error);
    return false;
  }
  // The temporary file was made in the same folder (CreateTempBeside).
  const std::string fromName = from.substr(from.rfind('/') + 1);
  if (from != Join(place.folder.path, fromName)) {
    errno = EXDEV;
    return false;
  }
  if (::renameat(place.folder.fd.Get(), fromName.c_str(), place.folder.fd.Get(),
                 place.name.c_str()) != 0) {
    return false;
  }
  // Make the rename itself durable. It has happened either way, so a folder that cannot be
  // synced does not turn the save into a failure.
  SyncFolder(place.folder);
  return true;
}

bool PosixFileApi::RemoveFile(const std::string& path) {
  refusal_.reset();
  return ::unlink(path.c_str()) == 0;
}

bool PosixFileApi::FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool PosixFileApi::IsFolderWritable(const std::string& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool PosixFileApi::CreateFolders(const std::string& folder) {
  refusal_.reset();
  TrustedFolder made;
  TrustError error;
  if (OpenTrustedFolder(folder, true, &made, &error)) return true;
  Refused(error);
  return false;
}

bool PosixFileApi::CopyNewFile(const std::string& from, const std::string& to) {
  refusal_.reset();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return false;
  TrustedPlace place;
  TrustError error;
  int out = -1;
  if (!ResolveTrustedPlace(to, &place, &error)) {
    Refused(error);
  } else {
    out = Locked(::openat(place.folder.fd.Get(), place.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          kNewFileMode));
  }
  bool ok = out >= 0;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    std::size_t done = 0;
    ok = WriteFile(out, buffer, static_cast<std::size_t>(n), &done) &&
         done == static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(out) == 0;
  const int saved = errno;
  if (out >= 0) ::close(out);
  ::close(in);
  // A copy cut short would pass for the user's own settings at the next start.
  if (!ok && out >= 0) ::unlinkat(place.folder.fd.Get(), place.name.c_str(), 0);
  errno = saved;
  return ok;
}

OsError PosixFileApi::LastOsError() const {
  if (refusal_) return *refusal_;
  const int err = errno;
  OsError e;
  e.code = err;
  e.text = std::strerror(err);
  switch (err) {
    case 0:
      return {};
    case ENOENT:
    case ENOTDIR:
      e.kind = OsErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      e.kind = OsErrorKind::AccessDenied;
      break;
    case EWOULDBLOCK:
      // The lock another instance holds: strerror's "Resource temporarily unavailable" would
      // not tell the user anything.
      e.kind = OsErrorKind::Busy;
      e.text = "another program has it open";
      break;
    default:
      e.kind = OsErrorKind::Other;
      break;
  }
  return e;
}

}  // namespace tolvane
