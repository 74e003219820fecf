// What another user of the machine can plant: settings folders and files, the desktop grant's
// token and lock, and port pins that they own or may change, links and FIFOs in their place,
// pins to devices that are not serial ports. Each case runs as root and as nobody, staged by
// root with the owners it names; whatever should not be touched is compared byte for byte
// before and after, and what the user is told is checked word for word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "platform/portal/portal_token_file.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "platform/posix/serial/tty_device.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

using testing::Controls;
using testing::InChild;
using testing::kDefaultText;
using testing::MessageLog;

// Number 42 is the mark the settings checks look for: a comName of "COM42" shows that this text
// was read, and other names show that it was not.
const std::string kMine =
    "[COM]\r\n42\r\n[TERMI1]\r\n{TAB}\r\n[TERMI2]\r\n{F16}\r\n[TIMES1]\r\n20\r\n"
    "[TIMES2]\r\n3\r\n[BARTERM]\r\n0\r\n[CUTTERM]\r\n0\r\n[FILTERLF]\r\n0\r\n[FEEDBACK]\r\n0\r\n";

// A pseudo-terminal pair: the slave stands in for a scanner's tty.
class Pty {
 public:
  // A step that fails leaves slave_ empty, so ok() turns false and the tests stop at their ASSERT.
  // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    if (const char* name = ::ptsname(master_)) slave_ = name;
  }
  // The slave's device node exists only while the master is open, so the object must outlive the
  // cases that link to slave().
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

// Expected messages take names from the machine's own user database; a uid without an entry there
// appears as its number.
std::string NameOf(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

// Who runs the program, and who "another user" is for them.
struct Runner {
  const char* name;
  bool asRoot;
  uid_t uid() const { return asRoot ? 0 : 65534; }
  // For nobody the other user is uid 1, not root, so a refusal in these cases does not hang on
  // root being the owner.
  uid_t other() const { return asRoot ? 65534 : 1; }
  // The name the advice to chown must give: the runner's own, since the remedy is to own the file
  // or folder oneself.
  std::string fixOwner() const { return asRoot ? "root" : NameOf(65534); }
};
constexpr Runner kRunners[] = {{"as root", true}, {"as nobody", false}};

// A folder in /tmp (made with mkdtemp: a folder above that passes) given to the runner, and
// calls that stage things in it with the owner and mode they name, whatever the umask.
class Stage {
 public:
  // mkdtemp overwrites the six X in place, so the pattern has to be a writable array. The folder
  // starts as 0700 and belongs to its maker; Own opens it to the runner before anything is staged.
  // Only a reference to the runner is kept, which the static kRunners entries outlive.
  explicit Stage(const Runner& runner) : runner_(runner) {
    char pattern[] = "/tmp/tolvane-trust-XXXXXX";
    base_ = ::mkdtemp(pattern);
    Own(base_, runner.uid(), 0755);
    Dir("cfg", runner.uid(), 0755);
  }
  // The error_code form does not throw on a failed removal, as a destructor must not. Links are
  // removed as links, so /dev/zero or a pty that a pin points to stays.
  ~Stage() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  const Runner& runner() const { return runner_; }
  std::string Path(const std::string& rel) const { return base_ + "/" + rel; }
  std::string Cfg() const { return Path("cfg"); }

  // Calling it for a folder that exists just changes the owner and mode, since a failed mkdir is
  // ignored.
  void Dir(const std::string& rel, uid_t uid, mode_t mode) const {
    ::mkdir(Path(rel).c_str(), 0700);
    Own(Path(rel), uid, mode);
  }
  void File(const std::string& rel, const std::string& bytes, uid_t uid, mode_t mode) const {
    testing::WriteFile(Path(rel), bytes);
    Own(Path(rel), uid, mode);
  }
  // An ordinary blocking open of a FIFO for reading waits for a writer, and no case provides one.
  // Code that opened it that way would hang here instead of failing with a message.
  void Fifo(const std::string& rel, uid_t uid) const {
    ::mkfifo(Path(rel).c_str(), 0600);
    Own(Path(rel), uid, 0600);
  }
  // The target is stored as plain text and need not exist. A relative one counts from the link's
  // folder: "../dotfiles/shadow" in cfg/tolvane.ini leads to dotfiles/shadow under the base.
  // lchown changes the link itself, where chown would change the owner of its target.
  void Link(const std::string& target, const std::string& rel, uid_t uid) const {
    (void)!::symlink(target.c_str(), Path(rel).c_str());
    (void)!::lchown(Path(rel).c_str(), uid, GroupOf(uid));
  }

  // Every entry under the folder: kind, owner, mode, link text and the bytes of files.
  std::map<std::string, std::string> Snapshot() const {
    // lstat describes a link itself, not what it leads to, and only regular files are read, so a
    // staged FIFO is never opened here. The mode number includes the type bits: a 0644 file of
    // root's starts with "0 33188", which is octal 100644. Times are left out, so merely reading a
    // file makes no difference between two snapshots.
    std::map<std::string, std::string> seen;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base_)) {
      struct stat st;
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode);
      if (S_ISLNK(st.st_mode)) what += " -> " + std::filesystem::read_symlink(e.path()).string();
      if (S_ISREG(st.st_mode)) what += " " + testing::ReadFileBytes(e.path());
      seen[e.path()] = what;
    }
    return seen;
  }

 private:
  // The group gets the same number as the user, so uid 65534 owns as 65534:65534 and uid 1 as 1:1.
  static gid_t GroupOf(uid_t uid) { return uid == 0 ? 0 : uid; }
  // The mode is set last because chown may clear set-id bits, and by chmod because the umask does
  // not cut its bits. Both calls follow links, so links get their owner in Link instead.
  static void Own(const std::string& path, uid_t uid, mode_t mode) {
    (void)!::chown(path.c_str(), uid, GroupOf(uid));
    ::chmod(path.c_str(), mode);
  }

  const Runner& runner_;
  std::string base_;
};

// Runs `check` as the runner: in a child that became nobody, or one that stayed root.
std::string AsRunner(const Runner& runner, const std::function<std::string()>& check) {
  // What the check changes through its captures stays in the child's copy of memory. It therefore
  // has to put every finding into the text it returns, and an empty text means that all held.
  return InChild(check, /*unprivileged=*/!runner.asRoot);
}

// A macro, because GTEST_SKIP returns from the function it stands in. It belongs at the top of a
// test, before anything is staged.
#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to stage files of other users"

// --- settings ------------------------------------------------------------------------------

struct SettingsOutcome {
  // Judged by whether number 42 of the planted file reaches the settings. In the cases below it
  // goes together with saveError: what may not be read may not be written either.
  bool loads;
  std::string saveError;  // empty: the start-up save works
};

// Each case runs once per runner in a fresh Stage: root arranges the files and works out the
// expected text, then a child loads and saves as the runner, and the parent compares the folder
// with its earlier snapshot.
TEST(TrustTest, SettingsOnlyFromWhatTheUserOwns) {
  REQUIRE_ROOT();
  // Valid settings followed by 2u << 20 = 2097152 filler bytes, so only the size can be the reason
  // for the refusal. The limit in the message is 1048576, half of the filler alone.
  const std::string big = kMine + std::string(2u << 20, 'x');
  const struct {
    const char* name;
    // Functions instead of ready values, since paths and user names depend on the stage and the
    // runner, which exist only inside the loops.
    std::function<void(const Stage&)> arrange;
    std::function<SettingsOutcome(const Stage&)> expect;
  } cases[] = {
      {"the user's own folder and file",
       [](const Stage& s) { s.File("cfg/tolvane.ini", kMine, s.runner().uid(), 0644); },
       [](const Stage&) {
         return SettingsOutcome{true, ""};
       }},
      {"a folder another user owns",
       [](const Stage& s) {
         // Both the folder and the file belong to the other user, yet the expected reason names
         // the folder: it is the first thing that must be refused.
         s.Dir("cfg/theirs", s.runner().other(), 0755);
         s.File("cfg/theirs/tolvane.ini", kMine, s.runner().other(), 0644);
       },
       [](const Stage& s) {
         const std::string dir = s.Path("cfg/theirs");
         return SettingsOutcome{false, "the folder " + dir + " belongs to another user (" +
                                           NameOf(s.runner().other()) +
                                           "), so Tolvane neither reads nor writes there: chown " +
                                           s.runner().fixOwner() + " " + dir +
                                           ", or use a folder of your own"};
       }},
      {"a folder others may write",
       [](const Stage& s) {
         // The file alone would pass, being the runner's with mode 0644. The folder's mode must be
         // enough to refuse it, because whoever may write in a folder can replace the files in it.
         s.Dir("cfg/open", s.runner().uid(), 0777);
         s.File("cfg/open/tolvane.ini", kMine, s.runner().uid(), 0644);
       },
       [](const Stage& s) {
         const std::string dir = s.Path("cfg/open");
         return SettingsOutcome{false, "the folder " + dir +
                                           " may be changed by other users, so Tolvane neither "
                                           "reads nor writes there: chmod go-w " +
                                           dir};
       }},
      {"a file its group may write",
       [](const Stage& s) { s.File("cfg/tolvane.ini", kMine, s.runner().uid(), 0664); },
       [](const Stage& s) {
         // Group write is the one bit at issue: the advised go-w turns 0664 into 0644, the mode
         // the first case accepts.
         const std::string file = s.Path("cfg/tolvane.ini");
         return SettingsOutcome{false, file +
                                           " may be changed by other users, so Tolvane neither "
                                           "reads nor writes it: chmod go-w " +
                                           file};
       }},
      {"tolvane.ini links to another user's file",
       [](const Stage& s) {
         // The link and both folders are the runner's, so only the owner of the link's target is
         // left to object to.
         s.Dir("dotfiles", s.runner().uid(), 0755);
         s.File("dotfiles/tolvane.ini", kMine, s.runner().other(), 0644);
         s.Link(s.Path("dotfiles/tolvane.ini"), "cfg/tolvane.ini", s.runner().uid());
       },
       [](const Stage& s) {
         // The reason must name the file at the end of the link, since a chown of the link's path
         // would not tell the user which file is meant.
         const std::string file = s.Path("dotfiles/tolvane.ini");
         return SettingsOutcome{false, file + " belongs to another user (" +
                                           NameOf(s.runner().other()) +
                                           "), so Tolvane neither reads nor writes it: chown " +
                                           s.runner().fixOwner() + " " + file};
       }},
      // The start-up save that overwrote /etc/shadow: a stand-in root owns.
      {"tolvane.ini links to a file of root's",
       [](const Stage& s) {
         s.Dir("dotfiles", s.runner().uid(), 0755);
         s.File("dotfiles/shadow", kMine, 0, 0644);
         s.Link("../dotfiles/shadow", "cfg/tolvane.ini", s.runner().uid());
       },
       [](const Stage& s) {
         // Root's own link to root's own file in root's folder is root's business.
         if (s.runner().asRoot) return SettingsOutcome{true, ""};
         // Only nobody gets this far, so the owner and the remedy can be written out as "(root)"
         // and "chown nobody".
         const std::string file = s.Path("dotfiles/shadow");
         return SettingsOutcome{false, file +
                                           " belongs to another user (root), so Tolvane neither "
                                           "reads nor writes it: chown nobody " +
                                           file};
       }},
      {"a link followed to the user's own file (dotfile managers)",
       [](const Stage& s) {
         s.Dir("dotfiles", s.runner().uid(), 0755);
         s.File("dotfiles/tolvane.ini", kMine, s.runner().uid(), 0644);
         s.Link("../dotfiles/tolvane.ini", "cfg/tolvane.ini", s.runner().uid());
       },
       [](const Stage&) {
         return SettingsOutcome{true, ""};
       }},
      {"a FIFO in the file's place",
       [](const Stage& s) { s.Fifo("cfg/tolvane.ini", s.runner().uid()); },
       [](const Stage& s) {
         return SettingsOutcome{false, s.Path("cfg/tolvane.ini") +
                                           " is not a regular file, so Tolvane neither reads nor "
                                           "writes it: remove it"};
       }},
      {"a 2 MB file",
       [&big](const Stage& s) { s.File("cfg/tolvane.ini", big, s.runner().uid(), 0644); },
       [&big](const Stage&) {
         return SettingsOutcome{false, "it holds " + std::to_string(big.size()) +
                                           " bytes, more than the 1048576 a settings file may "
                                           "have"};
       }},
      {"a file nobody may read",
       [](const Stage& s) { s.File("cfg/tolvane.ini", kMine, s.runner().uid(), 0000); },
       [](const Stage& s) {
         // Root reads it all the same.
         if (s.runner().asRoot) return SettingsOutcome{true, ""};
         // Nobody owns this file, but mode 0000 denies its owner too. The open fails with EACCES,
         // and this is the system's text for it.
         return SettingsOutcome{false, "Permission denied"};
       }},
  };
  for (const Runner& runner : kRunners) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(runner.name) + ": " + c.name);
      // Declared inside the loop, so that every case starts with an empty cfg and leftovers of one
      // cannot decide another.
      Stage stage(runner);
      c.arrange(stage);
      const SettingsOutcome want = c.expect(stage);
      // The settings folder is the one that holds tolvane.ini.
      const std::string ini =
          std::filesystem::exists(stage.Path("cfg/theirs")) ? stage.Path("cfg/theirs/tolvane.ini")
          : std::filesystem::exists(stage.Path("cfg/open")) ? stage.Path("cfg/open/tolvane.ini")
                                                            : stage.Path("cfg/tolvane.ini");
      // Taken after arrange and before the child starts, so a difference later on can only come
      // from the run itself.
      const auto before = stage.Snapshot();
      const std::string failure = AsRunner(runner, [&]() -> std::string {
        PosixFileApi files;
        MessageLog log;
        CINIFile file(files, log);
        Controls controls;
        // The order of a start-up: the file fills the controls, the controls fill the settings,
        // and the resulting text is saved at once. ApplySettingsControls sets comName while the
        // save's argument is built, so comName may be checked only after that call.
        LoadSettings(file, ini, controls.view);
        ScannerSettings settings;
        const int saved =
            SaveSettingsText(file, ini, ApplySettingsControls(controls.view, settings));
        std::string why;
        // Compares both ways: a refused file that was loaded fails, and so does a permitted file
        // that was not.
        if ((settings.comName == "COM42") != want.loads)
          why += "loaded: " + settings.comName + "; ";
        if ((saved == 1) != want.saveError.empty()) why += "save result; ";
        if (!want.saveError.empty() && file.LastError().text != want.saveError)
          why += "reason: " + file.LastError().text + "; ";
        return why;
      });
      EXPECT_EQ(failure, "");
      // A save that is allowed may rewrite the file, so the snapshots are compared only where a
      // refusal is expected.
      if (!want.saveError.empty()) {
        EXPECT_EQ(stage.Snapshot(), before) << "nothing written";
      }
    }
  }
}

// --- the desktop grant's token and lock ----------------------------------------------------

TEST(TrustTest, TokenAndLockOnlyAsPlainFilesOfTheUser) {
  REQUIRE_ROOT();
  struct Outcome {
    std::string readNote;    // empty: the token reads
    std::string lockReason;  // empty: the lock is taken
    // Only false leads to a check: Save is then called and must fail. With true it is not called,
    // which leaves the staged files as they were for the snapshot comparison.
    bool saves;
  };
  const struct {
    const char* name;
    std::function<void(const Stage&)> arrange;
    std::function<Outcome(const Stage&)> expect;
  } cases[] = {
      {"plain files of the user",
       [](const Stage& s) {
         // The newline is part of the file but not of the grant: Read must return "grant-1"
         // without it.
         s.File("cfg/remote-desktop.token", "grant-1\n", s.runner().uid(), 0600);
       },
       [](const Stage&) {
         return Outcome{"", "", true};
       }},
      {"a token and a lock that are links",
       [](const Stage& s) {
         // The target is the user's own file with a valid grant, so being a link is the only
         // reason left to refuse it. This is stricter than for tolvane.ini, whose links are
         // followed.
         s.File("victim", "grant-1\n", s.runner().uid(), 0600);
         s.Link(s.Path("victim"), "cfg/remote-desktop.token", s.runner().uid());
         // This target does not exist. An open that creates files and follows links would make it,
         // which the check for "nologin" after the run would show.
         s.Link(s.Path("nologin"), "cfg/remote-desktop.token.lock", s.runner().uid());
       },
       [](const Stage& s) {
         const std::string token = s.Path("cfg/remote-desktop.token");
         return Outcome{"the desktop's grant kept in " + token + " is not used (" + token +
                            " is a symbolic link, so Tolvane neither reads nor writes it: "
                            "remove it): the desktop will ask again",
                        "the lock file " + token + ".lock cannot be made (" + token +
                            ".lock is a symbolic link, so Tolvane neither reads nor writes it: "
                            "remove it)",
                        true};
       }},
      {"a token and a lock that are FIFOs",
       [](const Stage& s) {
         s.Fifo("cfg/remote-desktop.token", s.runner().uid());
         s.Fifo("cfg/remote-desktop.token.lock", s.runner().uid());
       },
       [](const Stage& s) {
         const std::string token = s.Path("cfg/remote-desktop.token");
         return Outcome{"the desktop's grant kept in " + token + " is not used (" + token +
                            " is not a regular file, so Tolvane neither reads nor writes it: "
                            "remove it): the desktop will ask again",
                        "the lock file " + token + ".lock cannot be made (" + token +
                            ".lock is not a regular file, so Tolvane neither reads nor writes "
                            "it: remove it)",
                        true};
       }},
      {"a token of another user",
       [](const Stage& s) {
         // Mode 0644 lets everybody read the token, so the refusal has to come from its owner. The
         // folder is still the runner's, and the lock can be taken.
         s.File("cfg/remote-desktop.token", "grant-1\n", s.runner().other(), 0644);
       },
       [](const Stage& s) {
         const std::string token = s.Path("cfg/remote-desktop.token");
         return Outcome{"the desktop's grant kept in " + token + " is not used (" + token +
                            " belongs to another user (" + NameOf(s.runner().other()) +
                            "), so Tolvane neither reads nor writes it: chown " +
                            s.runner().fixOwner() + " " + token + "): the desktop will ask again",
                        "", true};
       }},
      {"a folder others may write",
       [](const Stage& s) {
         ::chmod(s.Cfg().c_str(), 0777);
         s.File("cfg/remote-desktop.token", "grant-1\n", s.runner().uid(), 0600);
       },
       [](const Stage& s) {
         // One reason serves both messages: the folder is refused, and with it the token and the
         // lock inside, although the token itself is a plain 0600 file of the runner's.
         const std::string why = "the folder " + s.Cfg() +
                                 " may be changed by other users, so Tolvane neither reads nor "
                                 "writes there: chmod go-w " +
                                 s.Cfg();
         const std::string token = s.Path("cfg/remote-desktop.token");
         return Outcome{"the desktop's grant kept in " + token + " is not used (" + why +
                            "): the desktop will ask again",
                        "the lock file " + token + ".lock cannot be made (" + why + ")", false};
       }},
  };
  for (const Runner& runner : kRunners) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(runner.name) + ": " + c.name);
      Stage stage(runner);
      c.arrange(stage);
      const Outcome want = c.expect(stage);
      const auto before = stage.Snapshot();
      const std::string failure = AsRunner(runner, [&]() -> std::string {
        std::string why;
        {
          PortalTokenFile tokens(stage.Path("cfg/remote-desktop.token"));
          std::string note, reason;
          const std::string token = tokens.Read(&note);
          // Without an expected note the token must be exact. With one, the token must come back
          // empty and the note must match word for word, so a refused grant that is returned along
          // with a warning fails too.
          if (want.readNote.empty() ? token != "grant-1"
                                    : (!token.empty() || note != want.readNote))
            why += "read: " + note + "; ";
          const PortalTokenFile::Lock lock = tokens.TakeLock(&reason);
          // The first half compares taken with expected; the second looks at the reason only when
          // a refusal is expected, as there is none to compare otherwise.
          if ((lock == PortalTokenFile::Lock::Taken) != want.lockReason.empty() ||
              (!want.lockReason.empty() && reason != want.lockReason)) {
            why += "lock: " + reason + "; ";
          }
          if (!want.saves && tokens.Save("grant-2", &reason)) why += "saved; ";
        }
        return why;
      });
      EXPECT_EQ(failure, "");
      // The link's target is neither made nor read into; a refused folder is left alone.
      EXPECT_FALSE(std::filesystem::exists(stage.Path("nologin")));
      // A lock that is taken may leave its file in the folder, so the snapshots must match only
      // where both token and lock are refused. The case with another user's token is therefore not
      // compared.
      if (!want.readNote.empty() && !want.lockReason.empty()) {
        EXPECT_EQ(stage.Snapshot(), before) << "nothing written";
      }
    }
  }
}

// --- port pins -----------------------------------------------------------------------------

// Whether anything opened the file (an O_PATH look opens nothing), seen through inotify.
class OpenWatch {
 public:
  // Setting a watch does not open the file itself. It must be set before the code under test runs,
  // because earlier opens are not reported; opens by other processes, such as the child, are. A
  // path that does not exist gets no watch, and Opened() then returns false.
  explicit OpenWatch(const std::string& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor does not block, so with no event waiting read fails and the answer is false.
  // Reading takes events off the queue: a second call reports only what came after the first.
  bool Opened() const {
    char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_ = -1;
};

TEST(TrustTest, PinsOpenOnlyTtysFromTheUsersOwnFolder) {
  REQUIRE_ROOT();
  // One pair serves all cases and both runners; its slave is handed to each runner in turn, and to
  // root at the end.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  struct Outcome {
    // The one line the user must get, word for word, however often the port is probed.
    std::string said;  // empty: listed and opened
  };
  const struct {
    const char* name;
    std::function<void(const Stage&)> arrange;
    std::function<Outcome(const Stage&)> expect;
    // Set for the one case that stages "fifo", the path the watch is placed on.
    bool watchFifo;
  } cases[] = {
      {"a pty",
       [&pty](const Stage& s) {
         s.Dir("cfg/ports", s.runner().uid(), 0755);
         s.Link(pty.slave(), "cfg/ports/COM5", s.runner().uid());
       },
       [](const Stage&) { return Outcome{""}; }, false},
      {"/dev/zero",
       [](const Stage& s) {
         s.Dir("cfg/ports", s.runner().uid(), 0755);
         // A character device that anyone may open, so neither the file type nor a missing
         // permission can stand in for the tty check.
         s.Link("/dev/zero", "cfg/ports/COM5", s.runner().uid());
       },
       [](const Stage&) {
         return Outcome{
             "ignored ports/COM5: /dev/zero is not a serial device (a tty), so it is "
             "not opened"};
       },
       false},
      {"a FIFO",
       [](const Stage& s) {
         s.Dir("cfg/ports", s.runner().uid(), 0755);
         s.Fifo("fifo", s.runner().uid());
         s.Link(s.Path("fifo"), "cfg/ports/COM5", s.runner().uid());
       },
       [](const Stage& s) {
         return Outcome{"ignored ports/COM5: " + s.Path("fifo") +
                        " is not a serial device (a tty), so it is not opened"};
       },
       true},
      {"a pin another user made",
       [&pty](const Stage& s) {
         s.Dir("cfg/ports", s.runner().uid(), 0755);
         // The folder is the runner's and the target is a real tty the runner may open, which
         // leaves the link's own owner as the only fault.
         s.Link(pty.slave(), "cfg/ports/COM5", s.runner().other());
       },
       [](const Stage&) {
         return Outcome{
             "ignored ports/COM5: the link was made by another user, so Tolvane does "
             "not use it: remove it and make your own with ln -s"};
       },
       false},
      {"ports/ of another user",
       [&pty](const Stage& s) {
         s.Dir("cfg/ports", s.runner().other(), 0755);
         s.Link(pty.slave(), "cfg/ports/COM5", s.runner().other());
       },
       [](const Stage& s) {
         // The folder is refused as a whole, so the message speaks of ports/ and does not name
         // COM5.
         const std::string dir = s.Path("cfg/ports");
         return Outcome{"ignored ports/: the folder " + dir + " belongs to another user (" +
                        NameOf(s.runner().other()) +
                        "), so Tolvane neither reads nor writes there: chown " +
                        s.runner().fixOwner() + " " + dir + ", or use a folder of your own"};
       },
       false},
      {"ports/ others may write",
       [&pty](const Stage& s) {
         s.Dir("cfg/ports", s.runner().uid(), 0777);
         s.Link(pty.slave(), "cfg/ports/COM5", s.runner().uid());
       },
       [](const Stage& s) {
         const std::string dir = s.Path("cfg/ports");
         return Outcome{"ignored ports/: the folder " + dir +
                        " may be changed by other users, so Tolvane neither reads nor writes "
                        "there: chmod go-w " +
                        dir};
       },
       false},
  };
  // nobody opens the pty like the user at the seat would: it is theirs.
  for (const Runner& runner : kRunners) {
    (void)!::chown(pty.slave().c_str(), runner.uid(), 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(runner.name) + ": " + c.name);
      Stage stage(runner);
      c.arrange(stage);
      const Outcome want = c.expect(stage);
      // Placed before the child starts, so that an open during the probes is caught as well as one
      // in CreateFile.
      const OpenWatch watch(stage.Path("fifo"));
      const std::string failure = AsRunner(runner, [&]() -> std::string {
        std::vector<std::string> said;
        // No kernel ports: COM5 can only come from the pin.
        PortMap map(stage.Cfg() + "/", stage.Path("no-sys"), stage.Path("no-dev"));
        map.SetBluetooth(nullptr, [&said](const std::string& line) { said.push_back(line); });
        PosixSerial serial(map);
        CBlueSerialCom probe(serial, &map);
        std::string why;
        // Several rounds, because the answer must stay the same while the reason is given only the
        // first time.
        for (int probeRound = 0; probeRound < 3; ++probeRound) {
          if (probe.IsComPortPresent(5) != (want.said.empty() ? 1 : 0)) why += "present; ";
        }
        // Tried even when the probes found no port: a refused pin must fail at the open too, not
        // just be missing from the list.
        const PortHandle h = serial.CreateFile("//./COM5");
        if ((h != INVALID_PORT_HANDLE) != want.said.empty())
          why += "open: " + std::to_string(serial.LastError()) + "; ";
        if (h != INVALID_PORT_HANDLE) serial.CloseHandle(h);
        // The three probes and the open together must have produced exactly this, so a repeated
        // line fails just as a missing one does.
        const std::vector<std::string> once =
            want.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{want.said};
        if (said != once) {
          why += "said:";
          for (const auto& l : said) why += " [" + l + "]";
          why += "; ";
        }
        // The newline in the search makes the reason end its line in the listing, with nothing
        // added behind it.
        if (!want.said.empty() && map.Listing().find(want.said + "\n") == std::string::npos)
          why += "not in the listing: " + map.Listing();
        return why;
      });
      EXPECT_EQ(failure, "");
      if (c.watchFifo) {
        EXPECT_FALSE(watch.Opened()) << "the FIFO was opened";
      }
    }
  }
  (void)!::chown(pty.slave().c_str(), 0, 0);
}

// The open itself looks before it opens: what the map could not stop (a link changed between
// the probe and the open) is never opened either.
TEST(TrustTest, OnlyATtyIsEverOpened) {
  // This test needs no root. Without it the chown calls in Stage fail and are ignored, so the
  // folder stays with whoever runs the test.
  Stage stage(kRunners[0].asRoot && ::geteuid() == 0 ? kRunners[0] : kRunners[1]);
  const std::string fifo = stage.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = stage.Path("file");
  testing::WriteFile(file, "x");
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const struct {
    std::string path;
    int err;  // 0: opened
  } cases[] = {
      {"/dev/zero", ENOTTY}, {"/dev/null", ENOTTY},           {fifo, ENOTTY},
      {file, ENOTTY},        {stage.Path("missing"), ENOENT}, {pty.slave(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new watch for each path, since a shared one could not tell which case did the opening.
    const OpenWatch watch(c.path);
    errno = 0;
    const int fd = OpenTtyOnly(c.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // An open that works counts as 0; errno is looked at only after a failure, as a successful
    // call does not reset it.
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.err);
    if (fd >= 0) ::close(fd);
    // Other processes open /dev/null and /dev/zero all the time, so a watch there proves nothing,
    // and a missing path has no watch at all. That leaves the FIFO and the plain file.
    if (c.err != 0 && c.err != ENOENT && c.path.rfind("/dev/", 0) != 0) {
      EXPECT_FALSE(watch.Opened());
    }
  }
}

}  // namespace
}  // namespace tolvane
