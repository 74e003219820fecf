// The COM<n> map over a fake sysfs, /dev and ports/ folder: which devices are listed under
// which number, what opening a name resolves to, and the listing's capacity rule.
#include "platform/posix/serial/port_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/posix/serial/posix_serial.h"
#include "serial/blue_serial_com.h"
#include "test_tree.h"

namespace tolvane {
namespace {

using testing::TempDir;

class PortMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tree.ok()); }

  // A kernel tty: hasDevice gives it hardware, uartType (when not empty) the serial-core
  // `type` attribute, hasNode its /dev entry.
  void KernelTty(const std::string& name, bool hasDevice = true, const std::string& uartType = "",
                 bool hasNode = true) {
    tree.Mkdir("sys/class/tty/" + name);
    if (hasDevice) {
      tree.Mkdir("sys/devices/fake/" + name);
      tree.Link("../../../devices/fake/" + name, "sys/class/tty/" + name + "/device");
    }
    if (!uartType.empty()) tree.WriteFile("sys/class/tty/" + name + "/type", uartType + "\n");
    if (hasNode) tree.WriteFile("dev/" + name, "");
  }
  std::string List(std::uint32_t capacity = 65535) {
    std::string buf(capacity + 1, '\x7f');
    const auto n = map.QueryDosDevice(buf.data(), capacity);
    return n == 0 ? std::string("<failed>") : buf.substr(0, n);
  }
  std::string Dev(const std::string& name) { return tree.path() + "/dev/" + name; }

  TempDir tree;
  PortMap map{tree.path() + "/cfg", tree.path() + "/sys", tree.path() + "/dev"};
};

TEST_F(PortMapTest, EmptyMachineListsOnlyTheEndMark) {
  EXPECT_EQ(List(), std::string("\0", 1));
  EXPECT_EQ(map.Resolve("//./COM1"), "");
  EXPECT_EQ(map.Listing(), "no COM ports found\n");
}

TEST_F(PortMapTest, KernelFamiliesLinksAndJunk) {
  KernelTty("ttyS0", true, "4");          // 16550A -> COM1
  KernelTty("ttyS1", true, "0");          // legacy slot without a UART
  KernelTty("ttyS2");                     // no type attribute: listed (COM3)
  KernelTty("ttyS5", false);              // no hardware behind it
  KernelTty("tty7", true);                // not a serial family
  KernelTty("ttyUSB0");                   // COM33, but ports/COM33 wins
  KernelTty("ttyUSB1");                   // COM34
  KernelTty("ttyUSB4", true, "", false);  // no /dev node
  KernelTty("ttyUSB222");                 // COM255
  KernelTty("ttyUSB223");                 // would be COM256
  KernelTty("ttyACM2");                   // COM67
  KernelTty("rfcomm1");                   // COM98
  KernelTty("rfcomm3", false);            // bound, link not up yet: COM100 all the same
  KernelTty("ttyUSBx");                   // no number
  KernelTty("ttyACM02");                  // not a kernel spelling

  // Pins lead to ttys: pseudo-terminals stand in for the scanners.
  testing::PtyPair scannerPty, otherPty;
  ASSERT_TRUE(scannerPty.ok() && otherPty.ok());
  const std::string scanner = scannerPty.slave();
  const std::string other = otherPty.slave();
  tree.Link(scanner, "cfg/ports/COM33");
  tree.Link(other, "cfg/ports/com7");   // any letter case
  tree.Link(other, "cfg/ports/com33");  // COM33 sorts first and wins
  for (const char* junk : {"COM0", "COM256", "COM05", "COM", "COMx", "LPT1", "COM9x", "COM-3"}) {
    tree.Link(scanner, std::string("cfg/ports/") + junk);
  }
  tree.Link(tree.path() + "/targets/missing", "cfg/ports/COM9");  // dangling
  tree.WriteFile("cfg/ports/COM8", "");                           // regular file

  using namespace std::string_literals;
  EXPECT_EQ(List(), "COM1\0COM3\0COM7\0COM33\0COM34\0COM67\0COM98\0COM100\0COM255\0\0"s);

  const struct {
    const char* path;
    std::string device;
  } resolves[] = {
      {"//./COM1", Dev("ttyS0")},
      {"//./COM33", scanner},  // the pinned link, not ttyUSB0
      {"//./com7", other},
      {"\\\\.\\COM34", Dev("ttyUSB1")},
      {"//./COM255", Dev("ttyUSB222")},
      {"//./COM2", ""},
      {"//./COM8", ""},
      {"//./COM9", ""},
      {"//./COM033", ""},
      {"COM1", ""},
      {"//./COM", ""},
      {"//./COM0", ""},
  };
  for (const auto& r : resolves) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(map.Resolve(r.path), r.device);
  }
  const std::string listing = map.Listing();
  // Judged from the permissions: the test's own files may be opened.
  EXPECT_NE(listing.find("COM33  " + scanner + "  (ports/COM33)  you may open it\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("COM98  " + Dev("rfcomm1") + "  (rfcomm1)  you may open it\n"),
            std::string::npos)
      << listing;
  for (const char* line : {"ignored ports/COM9: its target does not exist\n",
                           "ignored ports/COM8: not a symbolic link\n",
                           "ignored ports/com33: the same port number as an earlier name\n",
                           "ignored ports/COM256: not a name COM1 to COM255\n"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
  }
}

TEST_F(PortMapTest, ChangesAreSeenAtTheNextCall) {
  auto scanner = std::make_unique<testing::PtyPair>();
  ASSERT_TRUE(scanner->ok());
  tree.Link(tree.path() + "/targets/scanner", "cfg/ports/COM5");
  tree.Link(scanner->slave(), "targets/scanner");
  PosixSerial api{map};
  CBlueSerialCom probe{api, &map};
  EXPECT_EQ(probe.IsComPortPresent(5), 1);

  tree.Remove("targets/scanner");  // the device behind the link went away
  EXPECT_EQ(probe.IsComPortPresent(5), 0);
  EXPECT_EQ(map.Resolve("//./COM5"), "");

  KernelTty("ttyACM0");  // plugged in
  EXPECT_EQ(probe.IsComPortPresent(65), 1);
  tree.Link(scanner->slave(), "targets/scanner");
  EXPECT_EQ(probe.IsComPortPresent(5), 1);
  tree.Remove("cfg/ports/COM5");  // unpinned
  EXPECT_EQ(probe.IsComPortPresent(5), 0);
}

TEST_F(PortMapTest, ListThatDoesNotFitFails) {
  KernelTty("ttyS0");    // "COM1\0"
  KernelTty("ttyUSB0");  // "COM33\0"
  const std::uint32_t size = 5 + 6 + 1;
  using namespace std::string_literals;
  EXPECT_EQ(List(size), "COM1\0COM33\0\0"s);
  EXPECT_EQ(List(size - 1), "<failed>");
  EXPECT_EQ(map.QueryDosDevice(nullptr, 65535), 0u);
}

TEST_F(PortMapTest, EveryKernelNumberFitsOneFamilyBlock) {
  const struct {
    const char* name;
    int port;
  } cases[] = {{"ttyS0", 1},    {"ttyS31", 32},   {"ttyUSB0", 33}, {"ttyUSB31", 64},
               {"ttyACM0", 65}, {"ttyACM31", 96}, {"rfcomm0", 97}, {"rfcomm158", 255}};
  for (const auto& c : cases) KernelTty(c.name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map.Resolve("//./COM" + std::to_string(c.port)), Dev(c.name));
  }
}

TEST_F(PortMapTest, DeviceInItsOwnBlockKeepsTheNumberAgainstSpillOver) {
  KernelTty("ttyS40");    // spills to COM41, which ttyUSB8 owns
  KernelTty("ttyUSB8");   // COM41
  KernelTty("ttyS72");    // spills to COM73, as does ttyUSB40: neither owns it
  KernelTty("ttyUSB40");  // COM73
  EXPECT_EQ(map.Resolve("//./COM41"), Dev("ttyUSB8"));
  EXPECT_EQ(map.Resolve("//./COM73"), Dev("ttyS72"));
  using namespace std::string_literals;
  EXPECT_EQ(List(), "COM41\0COM73\0\0"s);
}

}  // namespace
}  // namespace tolvane
