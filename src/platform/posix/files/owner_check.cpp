/*
 * Turns a path into an open descriptor whose owner and write bits have been checked.
 * ResolveTrustedPlace comes first: it has OpenTrustedFolder walk the folder part from "/" and
 * settles a link in the last name. OpenTrustedFile then works from the folder descriptor and name
 * in the resulting TrustedPlace, so the path's text is not looked up again. Failures travel in a
 * TrustError, either as a bare errno or as EACCES with a text for the user, and each of these
 * three calls clears it at its start.
 */
#include "platform/posix/files/owner_check.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

namespace tolvane {
namespace {

// The kernel's own limit on links met while resolving one path.
constexpr int kMaxLinks = 40;
// Either bit is enough to match: 0775 is caught through the group bit alone, while 0755 passes.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// getpwuid returns storage that a later call may overwrite, so the name is copied out at once. An
// account without an entry is shown by its number.
std::string NameOf(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Works on the text alone ("/a/b" gives "/a", "/a" gives "/"), which is correct only because the
// walk passes a path already free of links and "..".
std::string ParentOf(const std::string& path) {
  const auto cut = path.rfind('/');
  return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

// Repeated, leading and trailing slashes vanish: "//a/b/" gives "a", "b". The names "." and ".."
// are kept, since the walk has to deal with them.
std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  std::string name;
  for (const char c : path) {
    if (c != '/') {
      name += c;
      continue;
    }
    if (!name.empty()) names.push_back(std::move(name));
    // A moved-from string has an unspecified value, so it is emptied before the next name is
    // gathered.
    name.clear();
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

// An empty name reads the link that dirFd itself refers to. An empty target counts as a failure,
// which lets callers look at text[0]. readlinkat adds no terminator, hence the explicit length.
bool ReadLinkAt(int dirFd, const char* name, std::string* text) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(dirFd, name, buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  text->assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// Returns false so that a caller can record the error and leave in one statement; the refusal text
// stays empty, which is how Refused() tells the two kinds apart.
bool Fail(TrustError* error, int err) {
  error->err = err;
  return false;
}

bool Refuse(TrustError* error, std::string text) {
  error->err = EACCES;
  error->refusal = std::move(text);
  return false;
}

// A folder on the way: a sticky one may be open to all (/tmp), its entries are its owners'.
bool PassesOnTheWay(const struct stat& st, const std::string& path, TrustError* error) {
  if (!OwnerTrusted(st)) return Refuse(error, OwnerRefusal(path, st, true));
  if ((st.st_mode & kOthersWrite) && !(st.st_mode & S_ISVTX))
    return Refuse(error, WritableRefusal(path, true));
  return true;
}

// No exception for sticky folders here: /tmp with mode 1777 may be passed through, but may not
// itself hold the file.
bool PassesAsHolder(const struct stat& st, const std::string& path, TrustError* error) {
  if (!OwnerTrusted(st)) return Refuse(error, OwnerRefusal(path, st, true));
  if (st.st_mode & kOthersWrite) return Refuse(error, WritableRefusal(path, true));
  return true;
}

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number keeps a second Reset or the destructor from closing an unrelated
  // descriptor that has since been given the same number.
  fd_ = -1;
}

std::string TrustError::Text() const {
  return Refused() ? refusal : std::string(std::strerror(err));
}

std::string TrustedPlace::Path() const {
  return Join(folder.path, name);
}

bool OwnerTrusted(const struct stat& st, bool userOnly) {
  // The effective user counts, as it does for the kernel's own file checks. When that is root,
  // both tests ask for uid 0.
  const uid_t me = ::geteuid();
  return st.st_uid == me || (!userOnly && st.st_uid == 0);
}

std::string OwnerRefusal(const std::string& path, const struct stat& st, bool isFolder) {
  return (isFolder ? "the folder " : "") + path + " belongs to another user (" + NameOf(st.st_uid) +
         "), so Tolvane neither reads nor writes " + (isFolder ? "there" : "it") + ": chown " +
         NameOf(::geteuid()) + " " + path + (isFolder ? ", or use a folder of your own" : "");
}

std::string WritableRefusal(const std::string& path, bool isFolder) {
  return (isFolder ? "the folder " : "") + path +
         " may be changed by other users, so Tolvane neither reads nor writes " +
         (isFolder ? "there" : "it") + ": chmod go-w " + path;
}

bool OpenTrustedFolder(const std::string& path, bool create, TrustedFolder* folder,
                       TrustError* error) {
  *error = {};
  std::string start = path;
  if (start.empty() || start[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail(error, errno);
    // Made absolute so that the folders above the working folder are checked as well.
    start = std::string(cwd) + "/" + start;
  }
  // `at` and `atPath` move together and name a folder that has passed; a new one is checked before
  // it replaces them. `st` is scratch and may describe something else.
  UniqueFd at;
  std::string atPath;
  struct stat st;
  const auto fromRoot = [&] {
    at = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    atPath = "/";
    if (!at.Valid() || ::fstat(at.Get(), &st) != 0) return Fail(error, errno);
    return PassesOnTheWay(st, atPath, error);
  };
  if (!fromRoot()) return false;
  std::deque<std::string> names = Names(start);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (atPath == "/") continue;
      // The parent is taken from the open descriptor and checked afresh, so ".." after a followed
      // link means the parent of the link's target.
      UniqueFd up(::openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.Valid() || ::fstat(up.Get(), &st) != 0) return Fail(error, errno);
      const std::string upPath = ParentOf(atPath);
      if (!PassesOnTheWay(st, upPath, error)) return false;
      at = std::move(up);
      atPath = upPath;
      continue;
    }
    // With O_PATH and O_NOFOLLOW a link is opened as itself, so the fstat below sees S_ISLNK
    // instead of the target.
    UniqueFd next(::openat(at.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid() && errno == ENOENT && create) {
      // EEXIST means someone else made the name in between; it is then opened and checked like any
      // other entry.
      if (::mkdirat(at.Get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(error, errno);
      next = UniqueFd(::openat(at.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.Valid() || ::fstat(next.Get(), &st) != 0) return Fail(error, errno);
    const std::string nextPath = Join(atPath, name);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Fail(error, ELOOP);
      // In a folder everyone may write (a sticky /tmp), a link is only as good as its maker.
      struct stat holder;
      // `st` describes the link by now, so the folder holding it needs a stat of its own.
      if (::fstat(at.Get(), &holder) != 0) return Fail(error, errno);
      if ((holder.st_mode & kOthersWrite) && !OwnerTrusted(st)) {
        return Refuse(error, "the link " + nextPath + " was made by another user (" +
                                 NameOf(st.st_uid) + "), so Tolvane does not follow it: remove it");
      }
      std::string text;
      if (!ReadLinkAt(next.Get(), "", &text)) return Fail(error, errno);
      std::deque<std::string> more = Names(text);
      // The target's names go before those still waiting: for a link to "../x" with "z" left, the
      // queue becomes "..", "x", "z". A relative target continues from `at`, the link's own
      // folder; an absolute one restarts at "/".
      names.insert(names.begin(), more.begin(), more.end());
      if (text[0] == '/' && !fromRoot()) return false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(error, ENOTDIR);
    if (!PassesOnTheWay(st, nextPath, error)) return false;
    at = std::move(next);
    atPath = nextPath;
  }
  // `st` may be left from a link, as when the last name links to ".", so the folder reached is
  // read again before the stricter test.
  if (::fstat(at.Get(), &st) != 0) return Fail(error, errno);
  if (!PassesAsHolder(st, atPath, error)) return false;
  folder->fd = std::move(at);
  folder->path = atPath;
  return true;
}

bool ResolveTrustedPlace(const std::string& path, TrustedPlace* place, TrustError* error) {
  *error = {};
  const auto cut = path.rfind('/');
  // The slash is kept so that "/x" yields the folder "/" and not an empty string; a bare "x"
  // yields ".".
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return Fail(error, EISDIR);
  if (!OpenTrustedFolder(folder, false, &place->folder, error)) return false;
  place->name = name;
  place->viaLink = false;
  struct stat st;
  // A missing entry is a success too: the place may be for a file yet to be created.
  if (::fstatat(place->folder.fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode)) {
    return true;
  }
  // A link kept in a folder of the user's own (dotfile managers make them): followed once, to
  // a place that passes the same test.
  std::string text;
  if (!ReadLinkAt(place->folder.fd.Get(), name.c_str(), &text)) return Fail(error, errno);
  // A relative target counts from the link's folder. Either way the result contains a slash, so
  // targetCut below is always valid.
  const std::string target = text[0] == '/' ? text : Join(place->folder.path, text);
  const auto targetCut = target.rfind('/');
  const std::string targetName = target.substr(targetCut + 1);
  if (targetName.empty() || targetName == "." || targetName == "..") return Fail(error, EISDIR);
  if (!OpenTrustedFolder(target.substr(0, targetCut + 1), false, &place->folder, error))
    return false;
  place->name = targetName;
  place->viaLink = true;
  return true;
}

namespace {

// Why a file may not be used; empty when it may. Asked of what is there before it is opened
// (so nothing of another user's is opened at all) and again of what was opened.
std::string FileRefusal(const struct stat& st, const std::string& path, bool viaLink) {
  if (S_ISLNK(st.st_mode)) {
    return viaLink ? path +
                         " is a link as well: Tolvane follows one link only, so it neither "
                         "reads nor writes it; point the link straight at the file"
                   : path +
                         " is a symbolic link, so Tolvane neither reads nor writes it: "
                         "remove it";
  }
  // Folders get past this test so that OpenTrustedFile can report them as EISDIR.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return path + " is not a regular file, so Tolvane neither reads nor writes it: remove it";
  }
  // viaLink serves as userOnly: a root-owned file passes when named directly, but not when a link
  // led to it.
  if (!OwnerTrusted(st, viaLink)) return OwnerRefusal(path, st, false);
  if (st.st_mode & kOthersWrite) return WritableRefusal(path, false);
  return {};
}

}  // namespace

int OpenTrustedFile(const TrustedPlace& place, int flags, mode_t mode, TrustError* error) {
  *error = {};
  const std::string path = place.Path();
  struct stat st;
  // A failed look is no error yet: with O_CREAT in `flags` the file may be about to be made, and
  // otherwise openat reports the reason.
  if (::fstatat(place.folder.fd.Get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (std::string why = FileRefusal(st, path, place.viaLink); !why.empty()) {
      Refuse(error, std::move(why));
      return -1;
    }
  }
  UniqueFd fd(::openat(place.folder.fd.Get(), place.name.c_str(),
                       flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  if (!fd.Valid()) {
    // A link made since the look above.
    if (errno == ELOOP) {
      // FileRefusal settles a link from st_mode alone, so the other fields, unset if the look
      // found nothing, are not read.
      st.st_mode = S_IFLNK;
      Refuse(error, FileRefusal(st, path, place.viaLink));
    } else {
      Fail(error, errno);
    }
    return -1;
  }
  if (::fstat(fd.Get(), &st) != 0) {
    Fail(error, errno);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    Fail(error, EISDIR);
    return -1;
  }
  // The entry may have been swapped between look and open, so the verdict that counts is the one
  // on the descriptor. A file just created is tested too, so `mode` after the umask must leave no
  // write bit for group or others.
  if (std::string why = FileRefusal(st, path, place.viaLink); !why.empty()) {
    Refuse(error, std::move(why));
    return -1;
  }
  // Only the open had to be non-blocking (a FIFO in the file's place must not hang us).
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  // Hands the descriptor to the caller; on the earlier returns UniqueFd closes it.
  return fd.Release();
}

}  // namespace tolvane
