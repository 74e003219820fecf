// Real files in a fresh folder, and helpers for what only another process or another user
// can show (a lock held elsewhere, permissions that root would ignore).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/files/posix_file_api.h"
#include "settings/control_models.h"
#include "settings/settings_format.h"
#include "support/settings_control_set.h"

namespace tolvane::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tolvane-settings-XXXXXX";
    // mkdtemp's 0700: a folder only its owner may change is one the program trusts.
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path_.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// As root, hands the folder and its entries to the user InChild runs unprivileged tasks as:
// the program uses only what its user owns.
inline void GiveToNobody(const TempDir& dir) {
  if (::geteuid() != 0) return;
  (void)!::lchown(dir.path().c_str(), 65534, 65534);
  for (const std::string& name : dir.Entries())
    (void)!::lchown(dir.File(name).c_str(), 65534, 65534);
}

// Runs `work` in a child process; as root, the child first becomes nobody so that file
// permissions apply to it. Returns what `work` returned (empty means all was well).
inline std::string InChild(const std::function<std::string()>& work, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      result = "cannot drop privileges";
    } else {
      result = work();
    }
    if (!result.empty()) (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " child did not exit cleanly";
  return result;
}

// Another process holding the file the way a second instance does, until destroyed.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      PosixFileApi files;
      const char ok = files.OpenExisting(path, nullptr) != INVALID_FILE_HANDLE ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    held_ = ok == '1';
  }
  ~HeldElsewhere() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

struct MessageLog : MessageBoxApi {
  std::vector<std::string> shown;
  void AfxMessageBox(const std::string& text) override { shown.push_back(text); }
};

// The dialog's settings controls, filled and at their defaults.
struct Controls : testing_support::SettingsControlSet {
  Controls() { FillSettingsControls(view); }

  // One line per control, for comparing whole states.
  std::string Describe() const {
    std::ostringstream out;
    out << "port=" << port.GetLBText(port.GetCurSel())
        << " termi1=" << termi1.GetLBText(termi1.GetCurSel())
        << " termi2=" << termi2.GetLBText(termi2.GetCurSel())
        << " times1=" << times1.GetLBText(times1.GetCurSel())
        << " times2=" << times2.GetLBText(times2.GetCurSel())
        << " barterm=" << barterm.GetLBText(barterm.GetCurSel()) << " cut=" << cutterm.GetCheck()
        << " lf=" << filterlf.GetCheck() << " fb=" << feedback.GetCheck();
    return out.str();
  }
};

inline constexpr const char* kDefaultText =
    "[COM]\r\nnone\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n1\r\n"
    "[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n[FEEDBACK]\r\n1\r\n";

}  // namespace tolvane::testing
