// Throw-away folders and pseudo-terminals for the serial back-end's tests and benchmarks.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tolvane::testing {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/tolvane-serial-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

  // Creates parent folders as needed.
  bool Mkdir(const std::string& rel) const {
    std::error_code ec;
    std::filesystem::create_directories(path_ + "/" + rel, ec);
    return !ec;
  }
  bool WriteFile(const std::string& rel, const std::string& text) const {
    Mkdir(std::filesystem::path(rel).parent_path().string());
    FILE* f = std::fopen((path_ + "/" + rel).c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
  }
  // Replaces whatever is at rel by a symbolic link to target.
  bool Link(const std::string& target, const std::string& rel) const {
    Mkdir(std::filesystem::path(rel).parent_path().string());
    const std::string at = path_ + "/" + rel;
    ::unlink(at.c_str());
    return ::symlink(target.c_str(), at.c_str()) == 0;
  }
  void Remove(const std::string& rel) const { ::unlink((path_ + "/" + rel).c_str()); }

 private:
  std::string path_;
};

// A pseudo-terminal pair; the test plays the scanner on the master side.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) slave_ = name;
    termios t;
    if (::tcgetattr(master_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(master_, TCSANOW, &t);
    }
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  bool Send(const std::string& bytes) const {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace tolvane::testing
