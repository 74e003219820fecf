// Whether a file or folder may be trusted: only what the running user (or root) owns and
// nobody else can change is read or written. A folder is reached one name at a time from "/"
// (openat with O_NOFOLLOW, fstat on what was opened), so what is checked is what is used;
// a path is never looked up twice.
//
// The rules:
//  - every folder on the way is owned by root or the user and writable by nobody else,
//    unless it is sticky (/tmp): there a link is followed only when root or the user made it;
//  - the folder itself (settings, ports/, the token's) and every file in it are owned by the
//    user or root and writable by neither group nor others; a folder that is sticky does not
//    pass here;
//  - a file reached through a symbolic link must be the user's own, in a folder that passes;
//  - root trusts only what root owns.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tolvane {

// A descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// The outcome of a check: errno of a plain failure (ENOENT: not there), or a refusal, whose
// text names the thing and the fix ("the folder /x may be changed by other users, so ...:
// chmod go-w /x").
struct TrustError {
  int err = 0;
  std::string refusal;
  bool Refused() const { return !refusal.empty(); }
  // The refusal, or the system's words for err.
  std::string Text() const;
};

// A folder that passed: an O_PATH descriptor (fine for the *at calls) and its real path.
struct TrustedFolder {
  UniqueFd fd;
  std::string path;  // without a trailing '/', "/" for the root
};

// Opens `path` as a trusted folder. create: missing folders are made (0755) on the way, each
// inside a folder that passed. Relative paths start at the working folder.
bool OpenTrustedFolder(const std::string& path, bool create, TrustedFolder* folder,
                       TrustError* error);

// Where a file of a trusted folder really lives: the same folder and name, or for a symbolic
// link the link's target, whose folder passed the same test (the target may not exist yet).
struct TrustedPlace {
  TrustedFolder folder;
  std::string name;
  bool viaLink = false;
  std::string Path() const;
};

// Finds the place of `path` (a file in a folder): the folder must pass, and a link there is
// followed once (a link to a link is refused).
bool ResolveTrustedPlace(const std::string& path, TrustedPlace* place, TrustError* error);

// Opens the file at a place with O_NOFOLLOW, O_CLOEXEC, O_NOCTTY and O_NONBLOCK added to
// `flags` (O_NONBLOCK is cleared again once it is known to be a regular file) and checks what
// was opened: a regular file of the user (of root as well unless reached through a link),
// writable by nobody else. -1 with `error` set otherwise (the descriptor is closed).
int OpenTrustedFile(const TrustedPlace& place, int flags, mode_t mode, TrustError* error);

// The checks on their own, for what was opened some other way (ports/ entries), and the
// refusals with their fixes. userOnly: root's files do not pass either (a link's target).
bool OwnerTrusted(const struct stat& st, bool userOnly = false);
std::string OwnerRefusal(const std::string& path, const struct stat& st, bool isFolder);
std::string WritableRefusal(const std::string& path, bool isFolder);

}  // namespace tolvane
