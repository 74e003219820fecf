// The desktop's grant kept between starts (the RemoteDesktop portal's restore token) and the lock
// that gives it one user at a time: the portal accepts a token once, so two instances starting
// from the same file would make each other ask the user again. Both files are used only when the
// user owns them and their folder (owner_check.h), and only when they are regular files.
#pragma once

#include <string>

namespace tolvane {

class PortalTokenFile {
 public:
  enum class Lock {
    Taken,          // this instance owns the grant until it is destroyed
    HeldElsewhere,  // another instance owns it: make no portal session
    Unavailable,    // the lock file cannot be made (a folder we cannot write): keep no token
  };

  explicit PortalTokenFile(std::string path);
  ~PortalTokenFile();
  PortalTokenFile(const PortalTokenFile&) = delete;
  PortalTokenFile& operator=(const PortalTokenFile&) = delete;

  // The lock file is the token's path with ".lock"; *reason says why unless Taken.
  Lock TakeLock(std::string* reason);
  // The kept token, or empty: no file (nothing said), or a file that cannot be read or holds no
  // token (*note says so; the token's text never appears in it).
  std::string Read(std::string* note) const;
  // Replaces the file in one step (a private temporary file, synced, renamed over it), so that a
  // crash leaves the old token or the new one, never a part.
  bool Save(const std::string& token, std::string* reason) const;
  // The folder that holds the file, as the user would look for it.
  std::string Folder() const;

 private:
  std::string Name() const;
  // Opens a file of the token's folder when the folder and the file pass the owner check and
  // the file is a regular one (never following a link, never waiting on a FIFO); -1 with the
  // refusal or errno otherwise.
  int OpenChecked(const std::string& name, int flags, std::string* refusal, int* code) const;

  std::string path_;
  int lockFd_ = -1;
};

// What the portal may hand out as a token and we store: printable ASCII, no spaces, bounded.
bool IsUsablePortalToken(const std::string& token);

}  // namespace tolvane
