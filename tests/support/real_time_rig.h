// The supervisor in real time on the Linux serial back-end: a pseudo-terminal plays the
// scanner, a link in a throw-away ports/ folder makes it COM5, keystrokes go to a recorder.
#pragma once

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
#include "supervisor/engine.h"
#include "support/real_timers.h"

namespace tolvane::testing {

// The master side of a pty, raw.
class PtyScanner {
 public:
  PtyScanner() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    if (const char* name = ::ptsname(master_)) slave_ = name;
    termios t;
    if (::tcgetattr(master_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(master_, TCSANOW, &t);
    }
  }
  ~PtyScanner() {
    if (master_ >= 0) ::close(master_);
  }
  PtyScanner(const PtyScanner&) = delete;
  PtyScanner& operator=(const PtyScanner&) = delete;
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

class RealTimeRig : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  // Generous: it catches a supervisor that never acts, not a slow machine.
  static constexpr std::chrono::milliseconds kActBound{4000};

  RealTimeRig() { engine_.SelectPort(5); }
  ~RealTimeRig() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Link() { std::filesystem::create_symlink(scanner_.device(), dir_ + "/ports/COM5"); }
  void Unlink() { std::filesystem::remove(dir_ + "/ports/COM5"); }
  // Runs the timers until `done` holds; how long it took.
  std::chrono::milliseconds RunUntil(const std::function<bool()>& done,
                                     std::chrono::milliseconds bound = kActBound) {
    const auto start = Clock::now();
    if (!done()) timers_.Run(engine_, start + bound, done);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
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
  PtyScanner scanner_;
  PortMap map_{dir_, dir_ + "/sys"};
  PosixSerial serial_{map_};
  sim::VirtualClock keyClock_;
  sim::RecorderKeyboard keyboard_{keyClock_};
  RealTimers timers_;
  Engine engine_{serial_, &map_, keyboard_, timers_};
};

}  // namespace tolvane::testing
