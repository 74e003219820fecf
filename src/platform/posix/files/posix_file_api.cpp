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

#include "platform/save_temp_name.h"

namespace tolvane {

namespace {

// Opens with the exclusive lock; -1 (errno set) when either fails.
int OpenLocked(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // Only the open had to be non-blocking (a FIFO in the file's place must not hang us).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A save replaces the file a symbolic link points to, not the link.
std::string ResolveLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const auto cut = path.rfind('/');
  *folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

void RemoveStaleTemps(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsSaveTempOf(name, prefix)) continue;
    const std::string path = folder + "/" + name;
    // A save in progress holds the lock on its temporary file; an old, unlocked one was
    // left by a save that was killed. The age check covers the moment between a save's
    // create and its lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime > PosixFileApi::kStaleTempSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

FileHandle PosixFileApi::OpenExisting(const std::string& path, FileError* error) {
  const int fd = OpenLocked(path.c_str(), O_RDWR, 0);
  if (error) {
    *error =
        fd >= 0 ? FileError::kNone : (errno == ENOENT ? FileError::kNotFound : FileError::kOther);
  }
  return fd >= 0 ? fd : INVALID_FILE_HANDLE;
}

FileHandle PosixFileApi::CreateAlways(const std::string& path) {
  const int fd = OpenLocked(path.c_str(), O_RDWR | O_CREAT, 0666);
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
  std::string folder, name;
  SplitPath(ResolveLink(target), &folder, &name);
  const std::string prefix = SaveTempPrefix(name);
  RemoveStaleTemps(folder, prefix);

  struct stat targetStat;
  const bool hasTarget = ::stat(target.c_str(), &targetStat) == 0;
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string path = folder + "/" + SaveTempName(prefix, random());
    const int fd = OpenLocked(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return INVALID_FILE_HANDLE;
    }
    if (hasTarget) ::fchmod(fd, targetStat.st_mode & 07777);
    *tempPath = std::move(path);
    return fd;
  }
  return INVALID_FILE_HANDLE;
}

bool PosixFileApi::RenameOver(const std::string& from, const std::string& to) {
  const std::string target = ResolveLink(to);
  if (::rename(from.c_str(), target.c_str()) != 0) return false;
  // Make the rename itself durable. It has happened either way, so a folder that cannot be
  // synced does not turn the save into a failure.
  std::string folder, name;
  SplitPath(target, &folder, &name);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool PosixFileApi::RemoveFile(const std::string& path) {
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
  std::string path;
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      if (!path.empty() && path != "/") ::mkdir(path.c_str(), 0777);
    }
    if (i < folder.size()) path += folder[i];
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFileApi::CopyNewFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return false;
  const int out = OpenLocked(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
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
  if (!ok && out >= 0) ::unlink(to.c_str());
  errno = saved;
  return ok;
}

OsError PosixFileApi::LastOsError() const {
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
