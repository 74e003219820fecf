// The supervisor in real time on the Linux back-end: a pseudo-terminal plays the scanner
// and a link in ports/ makes it COM5. The link appearing, a barcode, the link going and
// coming back, with the keep-alive read off the scanner's side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "platform/sim/recorder_keyboard.h"
#include "real_timers.h"
#include "supervisor/engine.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous bounds: they catch a supervisor that never acts, not a slow machine.
constexpr milliseconds kActBound{4000};

class Scanner {
 public:
  Scanner() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    if (const char* name = ::ptsname(master_)) slave_ = name;
    termios t;
    if (::tcgetattr(master_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(master_, TCSANOW, &t);
    }
  }
  ~Scanner() {
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& device() const { return slave_; }
  bool Send(const std::string& s) const {
    return ::write(master_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }
  // Everything the program has written so far.
  std::string Drain() const {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    char buf[256];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

class RealTimeSupervisor : public ::testing::Test {
 protected:
  RealTimeSupervisor() { engine_.SelectPort(5); }
  ~RealTimeSupervisor() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Link() { std::filesystem::create_symlink(scanner_.device(), dir_ + "/ports/COM5"); }
  void Unlink() { std::filesystem::remove(dir_ + "/ports/COM5"); }
  // Runs the timers until `done` holds; how long it took.
  milliseconds RunUntil(const std::function<bool()>& done, milliseconds bound = kActBound) {
    const auto start = Clock::now();
    if (!done()) timers_.Run(engine_, start + bound, done);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  static std::string MakeDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/tolvane-super-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "/nonexistent";
    std::filesystem::create_directories(pattern + "/ports");
    std::filesystem::create_directories(pattern + "/sys");  // no kernel ports in the way
    return pattern;
  }

  std::string dir_ = MakeDir();
  Scanner scanner_;
  PortMap map_{dir_, dir_ + "/sys"};
  PosixSerial serial_{map_};
  sim::VirtualClock keyClock_;
  sim::RecorderKeyboard keyboard_{keyClock_};
  testing::RealTimers timers_;
  Engine engine_{serial_, &map_, keyboard_, timers_};
};

TEST_F(RealTimeSupervisor, FollowsTheLinkAndTypesWhatTheScannerSends) {
  ASSERT_TRUE(scanner_.ok());
  engine_.Settings().feedback = 1;
  ASSERT_TRUE(engine_.Start());

  // No link: ticks pass, nothing opens.
  RunUntil([] { return false; }, milliseconds(1500));
  EXPECT_FALSE(engine_.Connected());

  Link();
  const auto opened = RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected()) << "not opened " << opened.count() << " ms after the link";

  // The keep-alive: one 't' per port-watch tick and nothing else.
  RunUntil([] { return false; }, milliseconds(3200));
  const std::string keepAlive = scanner_.Drain();
  EXPECT_GE(keepAlive.size(), 2u);
  EXPECT_LE(keepAlive.size(), 5u);
  EXPECT_EQ(keepAlive.find_first_not_of('t'), std::string::npos) << keepAlive;

  ASSERT_TRUE(scanner_.Send("Tolvane-0042\r"));
  RunUntil([&] { return keyboard_.TypedText() == "Tolvane-0042\r"; });
  EXPECT_EQ(keyboard_.TypedText(), "Tolvane-0042\r");
  EXPECT_NE(scanner_.Drain().find('F'), std::string::npos) << "feedback byte";

  Unlink();
  const auto closed = RunUntil([&] { return !engine_.Connected(); });
  EXPECT_FALSE(engine_.Connected()) << "still open " << closed.count() << " ms after unlink";

  scanner_.Drain();
  Link();
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected()) << "not reopened when the link came back";
  keyboard_.Clear();
  ASSERT_TRUE(scanner_.Send("again\r"));
  RunUntil([&] { return keyboard_.TypedText() == "again\r"; });
  EXPECT_EQ(keyboard_.TypedText(), "again\r");
}

TEST_F(RealTimeSupervisor, UnplugMidBarcodeTypesNothing) {
  ASSERT_TRUE(scanner_.ok());
  Link();
  ASSERT_TRUE(engine_.Start());
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected());
  ASSERT_TRUE(scanner_.Send("half-a-bar"));
  RunUntil([&] { return engine_.Supervisor().GatheredLength() == 10; });
  Unlink();
  RunUntil([&] { return !engine_.Connected(); });
  EXPECT_FALSE(engine_.Connected());
  EXPECT_TRUE(engine_.Supervisor().BuffersClear());
  EXPECT_TRUE(keyboard_.Events().empty());
}

}  // namespace
}  // namespace tolvane
