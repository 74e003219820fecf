// The termios back-end and the channel over it, against real pseudo-terminals linked into
// ports/: line settings as the kernel holds them, read time-outs, exclusive use, a device
// that goes away, and descriptors that must not leak.
#include "platform/posix/serial/posix_serial.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/serial/port_map.h"
#include "serial/blue_serial_com.h"
#include "test_tree.h"

namespace tolvane {
namespace {

using testing::PtyPair;
using testing::TempDir;

int OpenFdCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// How many of our descriptors lead to path.
int FdsOn(const std::string& path) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* e = ::readdir(dir)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && path == target) ++count;
  }
  ::closedir(dir);
  return count;
}

std::string ReadAvailable(int fd, std::size_t want) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    char c;
    if (::read(fd, &c, 1) == 1) got.push_back(c);
  }
  return got;
}

class PosixSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(dir.Link(pty.slave(), "ports/COM5"));
  }

  TempDir dir;
  PtyPair pty;
  PortMap map{dir.path()};
  PosixSerial api{map};
  CBlueSerialCom com{api, &map};
};

TEST_F(PosixSerialTest, OpenLeavesARawEightBitLineWithoutFlowControl) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1) << "errno " << api.LastError();
  termios t;
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);  // a pty master reports the slave's settings
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));

  Dcb back;
  ASSERT_TRUE(api.GetCommState(com.m_hComm, back));
  EXPECT_EQ(back.BaudRate, 9600u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, ONESTOPBIT);
  EXPECT_FALSE(back.fOutxCtsFlow || back.fOutX || back.fInX || back.fParity || back.fNull);
  EXPECT_TRUE(back.fAbortOnError) << "kept although termios has no such flag";
  CommTimeouts timeouts;
  ASSERT_TRUE(api.GetCommTimeouts(com.m_hComm, timeouts));
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 100u);
}

TEST_F(PosixSerialTest, LineSettingsMapToTermiosOrAreRefused) {
  const struct {
    const char* what;
    std::uint32_t baud;
    std::uint8_t byteSize, parity, stopBits;
    bool accepted;
    speed_t speed;
    tcflag_t cflags;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
  } cases[] = {
      {"115200 8N1", 115200, 8, 0, 0, true, B115200, CS8},
      {"19200 8N2", 19200, 8, 0, 2, true, B19200, CS8 | CSTOPB},
      {"921600 8N1", 921600, 8, 0, 0, true, B921600, CS8},
      // A pty carries 8 data bits without parity only; what it cannot hold is refused
      // rather than reported as set.
      {"7 data bits on a pty", 9600, 7, 0, 0, false, 0, 0},
      {"even parity on a pty", 9600, 8, 2, 0, false, 0, 0},
      {"mark parity on a pty", 9600, 8, 3, 0, false, 0, 0},
      {"unsupported baud", 12345, 8, 0, 0, false, 0, 0},
      {"zero baud", 0, 8, 0, 0, false, 0, 0},
      {"nine data bits", 9600, 9, 0, 0, false, 0, 0},
      {"one and a half stop bits", 9600, 8, 0, 1, false, 0, 0},
      {"unknown parity", 9600, 8, 5, 0, false, 0, 0},
  };
  const PortHandle h = api.CreateFile("//./COM5");
  ASSERT_NE(h, INVALID_PORT_HANDLE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dcb good;
    good.BaudRate = 4800;
    ASSERT_TRUE(api.SetCommState(h, good));
    Dcb dcb;
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    EXPECT_EQ(api.SetCommState(h, dcb), c.accepted);
    termios t;
    ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (c.accepted) {
      EXPECT_EQ(::cfgetospeed(&t), c.speed);
      EXPECT_EQ(t.c_cflag & mask, c.cflags);
      Dcb back;
      ASSERT_TRUE(api.GetCommState(h, back));
      EXPECT_EQ(back.BaudRate, c.baud);
      EXPECT_EQ(back.ByteSize, c.byteSize);
      EXPECT_EQ(back.Parity, c.parity);
      EXPECT_EQ(back.StopBits, c.stopBits);
    } else {
      EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800))
          << "a refused record changes nothing";
    }
  }
  EXPECT_TRUE(api.CloseHandle(h));
}

TEST_F(PosixSerialTest, IdleReadWaitsAboutOneTimeoutAndBytesIncludingNulArrive) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  std::uint8_t buf[256] = {};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 0, 0), FRAME_NOTHING);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(buf[0], 0);

  ASSERT_TRUE(pty.Send(std::string("A\0B\r\xff\n\r", 7)));
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 0, 0), FRAME_COMPLETE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("A\0B\r\0", 5));
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 1, 0), FRAME_COMPLETE) << "no CR/LF translation";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), std::string("\xff\n\0", 3));

  const std::uint8_t out[] = {'t', 'F', 0, '\n'};
  EXPECT_TRUE(com.WriteBytes(out, 4));
  EXPECT_EQ(ReadAvailable(pty.master(), 4), std::string("tF\0\n", 4));
}

// A burst longer than one frame, sent at full speed: the first call stops at the limit, the
// next hands out the rest, and no byte is lost between them.
TEST_F(PosixSerialTest, BurstLongerThanAFrameIsSplitWithoutLoss) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  std::string burst;
  for (int i = 0; i < 300; ++i) burst.push_back(static_cast<char>('0' + i % 10));
  ASSERT_TRUE(pty.Send(burst + "\r"));
  std::uint8_t buf[256] = {};
  ASSERT_EQ(com.ReadFrame(buf, 254, 13, 1, 0), FRAME_PARTIAL);
  std::string got(reinterpret_cast<char*>(buf));
  EXPECT_EQ(got.size(), 254u);
  std::fill(std::begin(buf), std::end(buf), 0);
  ASSERT_EQ(com.ReadFrame(buf, 254, 13, 1, 0), FRAME_COMPLETE);
  got += reinterpret_cast<char*>(buf);
  EXPECT_EQ(got, burst);
}

long long MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

void OnAlarm(int) {}

// How long an idle one-byte read waits for each time-out record, also when a signal
// interrupts the wait. Bounds are loose: they tell a wrong rule, not a slow machine.
TEST_F(PosixSerialTest, ReadWaitFollowsTheTimeoutRecord) {
  const struct {
    const char* what;
    CommTimeouts timeouts;
    bool interrupted;
    long long atLeastMs, belowMs;
  } cases[] = {
      {"multiplier per byte", {0, 100, 0, 0, 0}, false, 90, 1000},
      {"constant part", {0, 0, 150, 0, 0}, false, 140, 1000},
      {"both parts add up", {0, 60, 90, 0, 0}, false, 140, 1000},
      {"return at once", {0xFFFFFFFFu, 0, 0, 0, 0}, false, 0, 50},
      {"signal during the wait", {0, 200, 0, 0, 0}, true, 190, 1000},
  };
  struct sigaction sa {};
  sa.sa_handler = OnAlarm;  // no SA_RESTART: poll() sees EINTR
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  const PortHandle h = api.CreateFile("//./COM5");
  ASSERT_NE(h, INVALID_PORT_HANDLE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(api.SetCommTimeouts(h, c.timeouts));
    if (c.interrupted) {
      itimerval once{{0, 0}, {0, 30000}};
      ASSERT_EQ(::setitimer(ITIMER_REAL, &once, nullptr), 0);
    }
    std::uint8_t byte = 1;
    std::uint32_t n = 1;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(api.ReadFile(h, byte, n)) << "a time-out is not an error";
    const long long ms = MsSince(t0);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, c.belowMs);
  }
  ::sigaction(SIGALRM, &old, nullptr);
  api.Sleep(0);
  const auto t0 = std::chrono::steady_clock::now();
  api.Sleep(30);
  EXPECT_GE(MsSince(t0), 30) << "Sleep pauses for real";
  EXPECT_TRUE(api.CloseHandle(h));
}

// A write waits until the driver has room for the byte: without a write time-out as long as
// it takes, with one until it runs out.
TEST_F(PosixSerialTest, WriteWaitsForRoomInTheDriver) {
  const PortHandle h = api.CreateFile("//./COM5");
  ASSERT_NE(h, INVALID_PORT_HANDLE);
  ASSERT_TRUE(api.SetCommTimeouts(h, {0, 100, 0, 0, 20}));
  std::uint32_t n = 0;
  long accepted = 0;
  // Nobody reads: the queue fills, and then a write whose time-out runs out takes nothing and
  // is no failure (the caller decides how long to go on trying).
  bool ok = true;
  while (accepted < (1 << 22) && (ok = api.WriteFile(h, 'x', n)) && n == 1) ++accepted;
  ASSERT_LT(accepted, 1 << 22) << "the pty never filled";
  EXPECT_TRUE(ok);
  EXPECT_EQ(n, 0u);

  ASSERT_TRUE(api.SetCommTimeouts(h, {0, 100, 0, 0, 0}));
  std::thread drain([this, accepted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ReadAvailable(pty.master(), static_cast<std::size_t>(accepted));
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(api.WriteFile(h, 'y', n));
  EXPECT_EQ(n, 1u);
  EXPECT_GE(MsSince(t0), 90) << "it waited for the reader";
  drain.join();
  EXPECT_TRUE(api.CloseHandle(h));
}

TEST_F(PosixSerialTest, ASecondOpenFailsWhileThePortIsHeld) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  PosixSerial other{map};  // a second channel in this program
  EXPECT_EQ(other.CreateFile("//./COM5"), INVALID_PORT_HANDLE);
  EXPECT_EQ(other.LastError(), EBUSY);
  CBlueSerialCom second{api, &map};
  EXPECT_EQ(second.Open("COM5", 9600, 100), 0);
  com.Close();
  EXPECT_EQ(second.Open("COM5", 9600, 100), 1) << "released by Close";
}

// Exclusive use across programs. Our lock catches holders that took the lock (another copy
// of us, even one running as root, where TIOCEXCL does not bind); our TIOCEXCL catches
// programs that take no lock at all. Openers run in a child so that they can drop privileges.
TEST_F(PosixSerialTest, PortHeldByAnotherProgramIsRefused) {
  enum class Holder { None, Us, LockOnly, ExclusiveOnly };
  enum class Opener { Us, PlainOpen };
  const struct {
    const char* what;
    Holder holder;
    Opener opener;
    bool unprivileged;
    bool opens;
  } cases[] = {
      {"free port", Holder::None, Opener::Us, false, true},
      {"free port, unprivileged", Holder::None, Opener::Us, true, true},
      {"held by us, another copy of us", Holder::Us, Opener::Us, false, false},
      {"held by us, a program without a lock", Holder::Us, Opener::PlainOpen, true, false},
      {"held with a lock only", Holder::LockOnly, Opener::Us, false, false},
      {"held with TIOCEXCL only", Holder::ExclusiveOnly, Opener::Us, true, false},
  };
  const bool root = ::geteuid() == 0;
  if (root) {
    // The unprivileged opener must reach the folder and the pty.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(pty.slave().c_str(), 0666), 0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = -1;
    if (c.holder == Holder::Us) {
      ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
    } else if (c.holder != Holder::None) {
      holder = ::fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        bool ok = fd >= 0;
        if (ok && c.holder == Holder::LockOnly) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (ok && c.holder == Holder::ExclusiveOnly) ok = ::ioctl(fd, TIOCEXCL) == 0;
        char b = ok ? 'y' : 'n';
        (void)!::write(ready[1], &b, 1);
        (void)!::read(release[0], &b, 1);
        if (fd >= 0) ::ioctl(fd, TIOCNXCL);
        ::_exit(0);
      }
      char b = 0;
      ASSERT_EQ(::read(ready[0], &b, 1), 1);
      ASSERT_EQ(b, 'y');
    }

    const pid_t opener = ::fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
      if (c.unprivileged && root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      if (c.opener == Opener::PlainOpen) {
        const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : (errno == EBUSY ? 1 : 2));
      }
      PortMap childMap{dir.path()};
      PosixSerial childApi{childMap};
      const PortHandle h = childApi.CreateFile("//./COM5");
      const int result = h == INVALID_PORT_HANDLE ? (childApi.LastError() == EBUSY ? 1 : 2) : 0;
      childApi.CloseHandle(h);
      ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(opener, &status, 0), opener);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.opens ? 0 : 1) << "0 opened, 1 busy, 2 other error";

    if (c.holder == Holder::Us) com.Close();
    if (holder > 0) {
      ASSERT_EQ(::write(release[1], "x", 1), 1);
      ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    }
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
  EXPECT_EQ(com.Open("COM5", 9600, 100), 1) << "free again once the holders are gone";
}

TEST_F(PosixSerialTest, VanishedDeviceFailsReadsAndWritesAndANewOneOpens) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  ASSERT_TRUE(pty.Send("AB"));
  pty.CloseMaster();  // the scanner's link is gone

  std::uint8_t byte = 0;
  std::uint32_t n = 0;
  // Bytes already received may still be handed out; after them the device reports its loss.
  bool failed = false;
  for (int i = 0; i < 4 && !failed; ++i) failed = !api.ReadFile(com.m_hComm, byte, n);
  EXPECT_TRUE(failed);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(api.ReadFile(com.m_hComm, byte, n));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50))
      << "a gone device fails at once instead of waiting for the time-out";
  const std::uint8_t keepAlive = KEEP_ALIVE_BYTE;
  EXPECT_FALSE(com.WriteBytes(&keepAlive, 1));
  std::uint8_t buf[256] = {};
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 0, 0), FRAME_NOTHING);
  com.Close();

  PtyPair again;
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(dir.Link(again.slave(), "ports/COM5"));
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  ASSERT_TRUE(again.Send("9\r"));
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 1, 0), FRAME_COMPLETE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "9");
}

// The kernel reuses a tty's number only once nobody holds it: a dead port kept open until
// the next presence probe made a scanner plugged again within that second come back under
// another name (ttyUSB1), which the selected port never matched. The device is let go at
// the hang-up itself; the handle keeps failing until the channel closes it.
TEST_F(PosixSerialTest, HangUpLetsTheDeviceGoAtOnceAndTheHandleKeepsFailing) {
  const std::string slave = pty.slave();
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  ASSERT_EQ(FdsOn(slave), 1);
  pty.CloseMaster();

  std::uint8_t byte = 0;
  std::uint32_t n = 0;
  EXPECT_FALSE(api.ReadFile(com.m_hComm, byte, n));
  EXPECT_EQ(FdsOn(slave), 0) << "the device is still held after its hang-up";
  EXPECT_EQ(com.m_bOpen, 1) << "closing stays the caller's decision";

  Dcb dcb;
  EXPECT_FALSE(api.ReadFile(com.m_hComm, byte, n));
  EXPECT_FALSE(api.WriteFile(com.m_hComm, KEEP_ALIVE_BYTE, n));
  EXPECT_FALSE(api.GetCommState(com.m_hComm, dcb));
  const std::uint8_t keepAlive = KEEP_ALIVE_BYTE;
  EXPECT_FALSE(com.WriteBytes(&keepAlive, 1)) << "the supervisor's keep-alive must fail";

  // A new device takes the freed descriptor number; closing the dead handle must not
  // reach it.
  PtyPair again;
  ASSERT_TRUE(again.ok());
  const int other = ::open(again.slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  const PortHandle dead = com.m_hComm;
  com.Close();
  EXPECT_NE(::fcntl(other, F_GETFD), -1) << "closing the dead handle closed another device";
  EXPECT_FALSE(api.CloseHandle(dead)) << "ended once";
  ::close(other);

  ASSERT_TRUE(dir.Link(again.slave(), "ports/COM5"));
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  ASSERT_TRUE(again.Send("7\r"));
  std::uint8_t buf[256] = {};
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 1, 0), FRAME_COMPLETE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "7");
}

TEST_F(PosixSerialTest, OnlyTtysOpen) {
  ASSERT_TRUE(dir.WriteFile("plain.txt", "not a port"));
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"regular file", dir.path() + "/plain.txt"},
      {"character device that is no tty", "/dev/null"},
      {"fifo", dir.path() + "/fifo"},
      {"folder", dir.path()},
  };
  const int before = OpenFdCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dir.Link(c.target, "ports/COM6"));
    EXPECT_EQ(api.CreateFile("//./COM6"), INVALID_PORT_HANDLE);
    EXPECT_EQ(com.Open("COM6", 9600, 100), 0);
    EXPECT_EQ(com.m_bOpen, 0);
  }
  EXPECT_EQ(api.CreateFile("//./COM77"), INVALID_PORT_HANDLE) << "not mapped";
  EXPECT_EQ(api.LastError(), ENOENT);
  EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(PosixSerialTest, RepeatedOpenAndCloseLeavesNoDescriptorBehind) {
  const int before = OpenFdCount();
  ASSERT_GT(before, 0);
  CBlueSerialCom second{api, &map};
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(com.Open("COM5", 9600, 100), 1) << "cycle " << i;
    ASSERT_EQ(second.Open("COM5", 9600, 100), 0) << "a held port refuses a second open";
    com.Close();
  }
  EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(PosixSerialTest, CallsOnUnknownHandlesFail) {
  std::uint8_t byte = 7;
  std::uint32_t n = 9;
  Dcb dcb;
  CommTimeouts timeouts;
  EXPECT_FALSE(api.ReadFile(12345, byte, n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(api.WriteFile(12345, byte, n));
  EXPECT_FALSE(api.GetCommState(12345, dcb));
  EXPECT_FALSE(api.SetCommState(12345, dcb));
  EXPECT_FALSE(api.GetCommTimeouts(12345, timeouts));
  EXPECT_FALSE(api.SetCommTimeouts(12345, timeouts));
  EXPECT_FALSE(api.CloseHandle(12345));
  EXPECT_FALSE(api.CloseHandle(INVALID_PORT_HANDLE));
}

}  // namespace
}  // namespace tolvane
