// What a user who may not open a serial device is told to do, from the device's group and
// mode, the user's groups and who holds the device.
#include "platform/posix/serial/port_access.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "test_tree.h"

namespace tolvane {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PortAccess, PermissionFixes) {
  struct Case {
    const char* what;
    DeviceAccessFacts facts;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"group dialout may read and write, user not in it",
       {true, 0660, 20, "dialout", false, false},
       {"group dialout", "sudo usermod -aG dialout $USER", "log out and in again"},
       {}},
      {"listed in /etc/group, but this program started before",
       {true, 0660, 20, "dialout", true, false},
       {"You are in the group dialout", "log out and in again"},
       {"usermod"}},
      {"a group with no name", {true, 0660, 4321, "", false, false}, {"ID 4321", "-aG 4321"}, {}},
      {"the group may only read: joining it would not help",
       {true, 0640, 20, "dialout", false, false},
       {"Only its owner", "udev"},
       {"usermod"}},
      {"the device is gone", {}, {}, {"group"}},
  };
  for (const Case& c : cases) {
    const std::string fix = PermissionFix(c.facts);
    for (const auto& part : c.says) EXPECT_TRUE(Has(fix, part)) << c.what << ": " << fix;
    for (const auto& part : c.never) EXPECT_FALSE(Has(fix, part)) << c.what << ": " << fix;
  }
}

TEST(PortAccess, BusyFixes) {
  EXPECT_EQ(BusyFix("/dev/ttyUSB0", {{4242, "minicom"}}),
            "It is held by minicom (process 4242): close that program");
  EXPECT_TRUE(Has(BusyFix("/dev/ttyACM0", {}), "ModemManager"));
  EXPECT_FALSE(Has(BusyFix("/dev/ttyUSB0", {}), "ModemManager"));
}

TEST(PortAccess, FactsComeFromTheDeviceAndTheGroupFile) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  const std::string device = dir.path() + "/ttyFAKE0";
  const std::string groups = dir.path() + "/group";
  ASSERT_TRUE(dir.WriteFile("ttyFAKE0", ""));
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  const gid_t gid = getegid();
  ASSERT_TRUE(dir.WriteFile(
      "group", "other:x:1:\nscanners:x:" + std::to_string(gid) + ":someone," + me->pw_name + "\n"));
  const DeviceAccessFacts facts = GatherDeviceAccess(device, groups);
  EXPECT_TRUE(facts.known);
  EXPECT_EQ(facts.mode, 0660u);
  EXPECT_EQ(facts.gid, gid);
  EXPECT_EQ(facts.groupName, "scanners");
  EXPECT_TRUE(facts.userListed);
  EXPECT_TRUE(facts.processHas);
  EXPECT_FALSE(GatherDeviceAccess(dir.path() + "/missing", groups).known);
}

TEST(PortAccess, ErrnoKinds) {
  EXPECT_EQ(OsErrorFromErrno(EACCES).kind, OsErrorKind::AccessDenied);
  EXPECT_EQ(OsErrorFromErrno(EBUSY).kind, OsErrorKind::Busy);
  EXPECT_EQ(OsErrorFromErrno(ENOENT).kind, OsErrorKind::NotFound);
  EXPECT_EQ(OsErrorFromErrno(EIO).kind, OsErrorKind::Other);
  EXPECT_EQ(OsErrorFromErrno(EACCES).text, "Permission denied");
  EXPECT_EQ(OsErrorFromErrno(0), OsError{});
}

}  // namespace
}  // namespace tolvane
