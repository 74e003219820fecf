/*
 * Checks how the ports/COM<n> link is created, replaced and removed, and which folder the
 * simulator picks for its configuration. Both groups work on real files in a temporary folder that
 * is made for each test and deleted afterwards. The link tests pass a folder, a port number and a
 * terminal path, then look at what is left on disk. The folder tests hand over the environment as
 * a plain struct, so the real environment variables stay untouched.
 */
#include "port_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config_dir.h"

namespace tolvane::scanner {
namespace {
namespace fs = std::filesystem;

// Shared fixture. The aliases PortLink and ConfigDir give the tests their suite names while both
// use this class.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "scanner-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // buffer and is copied to m_dir afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  // SetUp leaves this folder uncreated, so a test that needs it beforehand makes it itself.
  std::string Ports() const { return (m_dir / "ports").string(); }
  fs::path m_dir;
};

using PortLink = TempDir;

TEST_F(PortLink, CreatesTheFolderAndTheLinkThenRemovesIt) {
  const LinkOutcome outcome = CreatePortLink(Ports(), 7, "/dev/pts/12345");
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.linkPath, Ports() + "/COM7");
  EXPECT_EQ(fs::read_symlink(outcome.linkPath), "/dev/pts/12345");
  EXPECT_TRUE(RemovePortLink(outcome.linkPath, "/dev/pts/12345"));
  // symlink_status looks at the link itself. Following it would report a dangling link as absent
  // even if it had not been removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outcome.linkPath)));
}

TEST_F(PortLink, LeavesEveryEntryThatIsNotItsOwnStaleLink) {
  // Each of these names port 5 in some form and must survive untouched.
  struct Entry {
    const char* name;
    const char* linkTarget;  // nullptr: a regular file
  };
  const Entry entries[] = {
      {"COM5", nullptr},             // a file someone wrote
      {"COM5", "/dev/null"},         // a live link to a device
      {"com5", "/dev/null"},         // the same port in another letter case
      {"COM5", "/dev/ttyUSB97"},     // a pinned scanner that is unplugged right now
      {"COM5", "/tmp/nowhere/pty"},  // dangling, but not a pseudo-terminal
  };
  for (const Entry& e : entries) {
    // Each round starts with an empty folder, so an entry from the round before cannot be what
    // causes the refusal.
    fs::remove_all(Ports());
    fs::create_directories(Ports());
    const fs::path path = fs::path(Ports()) / e.name;
    if (e.linkTarget) {
      fs::create_symlink(e.linkTarget, path);
    } else {
      std::ofstream(path) << "keep me";
    }
    const LinkOutcome outcome = CreatePortLink(Ports(), 5, "/dev/pts/3");
    EXPECT_FALSE(outcome.ok) << e.name << " -> " << (e.linkTarget ? e.linkTarget : "file");
    EXPECT_NE(outcome.message.find("already exists"), std::string::npos) << outcome.message;
    if (e.linkTarget) {
      // Comparing the target, not just the presence of the link, shows that it was not replaced by
      // one to /dev/pts/3.
      EXPECT_EQ(fs::read_symlink(path), e.linkTarget);
    } else {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    }
  }
}

// A link counts as stale here when it points under /dev/pts and its target is gone. That terminal
// number is far above what a test machine is likely to have open.
TEST_F(PortLink, ReplacesAStaleTerminalLinkInAnyCase) {
  fs::create_directories(Ports());
  fs::create_symlink("/dev/pts/987654", fs::path(Ports()) / "Com5");
  const LinkOutcome outcome = CreatePortLink(Ports(), 5, "/dev/pts/3");
  ASSERT_TRUE(outcome.ok) << outcome.message;
  // Success can carry a message too: replacing an old link is reported, so callers cannot take a
  // non-empty message as failure.
  EXPECT_FALSE(outcome.message.empty());
  // Com5 has to go as well as COM5 appear; otherwise two entries would name port 5.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(Ports()) / "Com5")));
  EXPECT_EQ(fs::read_symlink(fs::path(Ports()) / "COM5"), "/dev/pts/3");
}

// The port number must match as a whole: COM50 begins with COM5 and COM has no number, and neither
// blocks port 5.
TEST_F(PortLink, OtherPortsDoNotGetInTheWay) {
  fs::create_directories(Ports());
  fs::create_symlink("/dev/null", fs::path(Ports()) / "COM50");
  std::ofstream(fs::path(Ports()) / "COM").put('x');
  EXPECT_TRUE(CreatePortLink(Ports(), 5, "/dev/pts/3").ok);
}

TEST_F(PortLink, RemovesOnlyALinkThatStillPointsAtItsTerminal) {
  fs::create_directories(Ports());
  const fs::path link = fs::path(Ports()) / "COM5";
  fs::create_symlink("/dev/pts/8", link);
  // The link now leads to terminal 8, as if another run had taken the port, so the owner of
  // terminal 3 must leave it alone.
  EXPECT_FALSE(RemovePortLink(link.string(), "/dev/pts/3"));
  EXPECT_EQ(fs::read_symlink(link), "/dev/pts/8");
  fs::remove(link);
  std::ofstream(link) << "x";
  EXPECT_FALSE(RemovePortLink(link.string(), "/dev/pts/3"));
  EXPECT_TRUE(fs::exists(link));
  // A link that does not exist gives false as well, without throwing.
  EXPECT_FALSE(RemovePortLink((fs::path(Ports()) / "COM9").string(), "/dev/pts/3"));
}

TEST_F(PortLink, UnusableFolderIsReported) {
  // A regular file takes the folder's name, so the folder cannot be created.
  std::ofstream(m_dir / "ports") << "not a folder";
  const LinkOutcome outcome = CreatePortLink(Ports(), 5, "/dev/pts/3");
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.message.empty());
}

using ConfigDir = TempDir;

// Writes a small script with owner rights, enough for a lookup that wants an executable file. The
// tests do not run it.
void MakeExecutable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms::owner_all);
}

TEST_F(ConfigDir, FollowsTheProgramItFinds) {
  const fs::path installed = m_dir / "bin";
  MakeExecutable(installed / "tolvane");
  MakeExecutable(installed / "tolvane-scanner");
  // The fields are, in order, the simulator's own path, the PATH value, the XDG config folder and
  // the home folder. The program beside the simulator wins over /xdg.
  ConfigDirEnv env{(installed / "tolvane-scanner").string(), "", "/xdg", "/home/u"};
  EXPECT_EQ(DefaultConfigDir(env), installed.string()) << "beside the simulator";

  const fs::path build = m_dir / "build";
  fs::create_directories(build / "src" / "app");
  MakeExecutable(build / "tools" / "tolvane-scanner");
  // In a build tree the simulator sits in tools, and the answer is the sibling folder src/app,
  // which is found here although no program is in it.
  env.selfPath = (build / "tools" / "tolvane-scanner").string();
  EXPECT_EQ(DefaultConfigDir(env), (build / "src" / "app").string()) << "build tree";

  const fs::path lone = m_dir / "lone";
  MakeExecutable(lone / "tolvane-scanner");
  env.selfPath = (lone / "tolvane-scanner").string();
  // The first PATH entry does not exist and is passed over; the second holds the program.
  env.pathVariable = "/nonexistent:" + installed.string();
  EXPECT_EQ(DefaultConfigDir(env), installed.string()) << "on PATH";
}

TEST_F(ConfigDir, InstalledProgramUsesTheUsersConfigFolder) {
  // /usr/bin is writable for root: the link must still go to the user's folder, whether
  // the program is installed there on this machine or not. The package install test runs
  // the same with the program in place.
  ConfigDirEnv env{"/usr/bin/tolvane-scanner", "/usr/bin", "/xdg", "/root"};
  EXPECT_EQ(DefaultConfigDir(env), "/xdg/tolvane");
  const fs::path portable = m_dir / "portable";
  MakeExecutable(portable / "tolvane");
  // Same layout as an installed copy, but outside the system folders, so the program's own folder
  // is used rather than /home/u/.config.
  env = {(portable / "tolvane-scanner").string(), "", "", "/home/u"};
  EXPECT_EQ(DefaultConfigDir(env), portable.string()) << "a writable folder elsewhere";
}

TEST_F(ConfigDir, FallsBackToTheUsersConfigFolder) {
  const fs::path lone = m_dir / "lone";
  MakeExecutable(lone / "tolvane-scanner");
  // No program is beside the simulator, in a build tree or on PATH, so the user's folder is what
  // remains.
  ConfigDirEnv env{(lone / "tolvane-scanner").string(), "/nonexistent", "/xdg", "/home/u"};
  EXPECT_EQ(DefaultConfigDir(env), "/xdg/tolvane");
  // An empty XDG value counts as unset, and .config under the home folder takes its place.
  env.xdgConfigHome.clear();
  EXPECT_EQ(DefaultConfigDir(env), "/home/u/.config/tolvane");
}

}  // namespace
}  // namespace tolvane::scanner
