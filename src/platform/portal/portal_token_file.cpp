/*
 * Keeps the desktop's grant token in one small file, with a lock file beside it that lets one
 * instance at a time use the grant. Reading and locking open their files through the same folder
 * and file checks, and a token passes the same test on its way in and out. Saving writes a
 * temporary file and renames it over the old one, so a reader finds either the old token or the
 * new one, not a half-written one. The lock is held from TakeLock until the object is destroyed;
 * Read and Save do not take it themselves.
 */
#include "platform/portal/portal_token_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/files/owner_check.h"

namespace tolvane {

namespace {

// Tokens seen are UUIDs; anything near this size is not one.
constexpr size_t kMaxTokenSize = 4096;

std::string Errno(int code) {
  return std::strerror(code);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so one is supplied for the caller's message.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsUsablePortalToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenSize) return false;
  for (unsigned char c : token) {
    // Only visible ASCII passes, so a token cannot contain the newline that Save puts after it.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

PortalTokenFile::PortalTokenFile(std::string path) : path_(std::move(path)) {}

PortalTokenFile::~PortalTokenFile() {
  if (lockFd_ >= 0) close(lockFd_);  // closing the descriptor releases the flock
}

std::string PortalTokenFile::Folder() const {
  // "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
  // as a folder.
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path_.substr(0, slash);
}

std::string PortalTokenFile::Name() const {
  const size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// On -1 a non-empty *refusal says which check turned the path down; when it is empty, *code holds
// the errno. Callers test *refusal first.
int PortalTokenFile::OpenChecked(const std::string& name, int flags, std::string* refusal,
                                 int* code) const {
  TrustedFolder folder;
  TrustError error;
  if (!OpenTrustedFolder(Folder(), false, &folder, &error)) {
    *refusal = error.refusal;
    *code = error.err;
    return -1;
  }
  TrustedPlace place{std::move(folder), name, false};
  // O_NONBLOCK: a FIFO put in the file's place must not hang the start.
  const int fd = OpenTrustedFile(place, flags, 0600, &error);
  if (fd < 0) {
    *refusal = error.refusal;
    *code = error.err;
  }
  return fd;
}

PortalTokenFile::Lock PortalTokenFile::TakeLock(std::string* reason) {
  // Asking again while the lock is held succeeds without opening a second descriptor, whose flock
  // would conflict with our own.
  if (lockFd_ >= 0) return Lock::Taken;
  const std::string lockPath = path_ + ".lock";
  std::string refusal;
  int code = 0;
  // The lock sits on its own file because Save's rename replaces the token file, and a flock stays
  // with the old inode.
  const int fd = OpenChecked(Name() + ".lock", O_RDWR | O_CREAT, &refusal, &code);
  if (fd < 0) {
    *reason = "the lock file " + lockPath + " cannot be made (" +
              (refusal.empty() ? Errno(code) : refusal) + ")";
    return Lock::Unavailable;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    code = errno;
    close(fd);
    // EWOULDBLOCK alone means another holder; other errors are reported as Unavailable, so the
    // caller can tell the two apart.
    if (code == EWOULDBLOCK) {
      *reason = "another Tolvane is using the desktop's grant kept in " + Folder() +
                ", so no portal session was made";
      return Lock::HeldElsewhere;
    }
    *reason = "the lock file " + lockPath + " cannot be taken (" + Errno(code) + ")";
    return Lock::Unavailable;
  }
  lockFd_ = fd;
  return Lock::Taken;
}

std::string PortalTokenFile::Read(std::string* note) const {
  std::string refusal;
  int code = 0;
  const int fd = OpenChecked(Name(), O_RDONLY, &refusal, &code);
  if (fd < 0) {
    // A missing file (ENOENT) leaves *note untouched: with no grant kept yet there is nothing to
    // report.
    if (!refusal.empty()) {
      *note = "the desktop's grant kept in " + path_ + " is not used (" + refusal +
              "): the desktop will ask again";
    } else if (code != ENOENT) {
      *note = "the desktop's grant kept in " + path_ + " cannot be read (" + Errno(code) +
              "): the desktop will ask again";
    }
    return {};
  }
  std::string text;
  char buffer[1024];
  bool failed = false;
  // The bound leaves room for the longest token and its newline, 4097 bytes, and stops soon after
  // that. A larger file ends the loop with at least 4098 bytes, still over the limit once a
  // newline is removed, so it is rejected rather than cut short.
  while (text.size() <= kMaxTokenSize + 1) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      code = errno;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (failed) {
    *note = "the desktop's grant kept in " + path_ + " cannot be read (" + Errno(code) +
            "): the desktop will ask again";
    return {};
  }
  // Only one newline is dropped, the one Save adds; a second one makes the token unusable.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!IsUsablePortalToken(text)) {
    *note =
        "the file " + path_ + " holds no usable grant of the desktop: the desktop will ask again";
    return {};
  }
  return text;
}

bool PortalTokenFile::Save(const std::string& token, std::string* reason) const {
  if (!IsUsablePortalToken(token)) {
    *reason = "the desktop handed out a token that is not plain text";
    return false;
  }
  // Written only into a folder that nobody else may change, so the names below stay ours.
  {
    TrustedFolder folder;
    TrustError error;
    if (!OpenTrustedFolder(Folder(), false, &folder, &error)) {
      *reason = error.Refused() ? error.refusal
                                : "no file can be made in " + Folder() + " (" + error.Text() + ")";
      return false;
    }
  }
  // The temporary file is made in the token's own folder because rename cannot cross file systems.
  std::string temp = path_ + ".XXXXXX";
  // mkstemp makes the file 0600 whatever the umask, so the token is never readable by others,
  // not even for the moment before a chmod.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *reason = "no file can be made in " + Folder() + " (" + Errno(errno) + ")";
    return false;
  }
  std::string failedStep;
  int code = 0;
  if (!WriteAll(fd, token + "\n")) {
    failedStep = "written";
  } else if (fsync(fd) != 0) {
    failedStep = "synced";
  }
  // Taken before close, which may overwrite errno.
  if (!failedStep.empty()) code = errno;
  // close can report a delayed write error; it counts only if no earlier step failed, so the first
  // reason is kept.
  if (close(fd) != 0 && failedStep.empty()) {
    failedStep = "written";
    code = errno;
  }
  if (failedStep.empty() && rename(temp.c_str(), path_.c_str()) != 0) {
    failedStep = "put in place";
    code = errno;
  }
  if (!failedStep.empty()) {
    // The old token file is still intact at this point; only the temporary one is removed.
    unlink(temp.c_str());
    *reason = "the file could not be " + failedStep + " in " + Folder() + " (" + Errno(code) + ")";
    return false;
  }
  // The rename is durable only once the folder itself is synced.
  int dir = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new token is already in place, so failing to open or sync the folder does not fail the
  // save.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace tolvane
