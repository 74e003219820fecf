// Faults at the operating-system boundary that a real driver seldom shows on demand, injected
// under the supervisor and the termios back-end against a pseudo-terminal: a storm of signals
// that interrupt every blocking call, a read that fails with EIO in the middle of a barcode,
// and an open that fails. This executable interposes poll(), read(), write(), nanosleep() and
// open() to count interruptions and to inject the failures; nothing else links them.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "support/real_time_rig.h"

namespace {

std::atomic<long> interrupted{0};  // calls that returned EINTR
// The device path whose next read or open fails, and how: set by a test, used once.
std::atomic<bool> failNextRead{false};
std::atomic<bool> failNextOpen{false};
char faultPath[256];

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool IsFaultPath(int fd) {
  char link[64], target[256] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int saved = errno;
  const bool same =
      ::readlink(link, target, sizeof target - 1) > 0 && std::strcmp(target, faultPath) == 0;
  errno = saved;
  return same;
}

long Counted(long r) {
  if (r < 0 && errno == EINTR) interrupted.fetch_add(1, std::memory_order_relaxed);
  return r;
}

}  // namespace

extern "C" {

int poll(pollfd* fds, nfds_t n, int timeout) {
  static const auto real = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  return static_cast<int>(Counted(real(fds, n, timeout)));
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  if (failNextRead.load() && IsFaultPath(fd)) {
    failNextRead = false;
    real(fd, buf, count);  // the byte is lost with the failure, as a failing driver loses it
    errno = EIO;
    return -1;
  }
  return Counted(real(fd, buf, count));
}

ssize_t write(int fd, const void* buf, size_t count) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return Counted(real(fd, buf, count));
}

int nanosleep(const timespec* req, timespec* rem) {
  static const auto real = Next<int (*)(const timespec*, timespec*)>("nanosleep");
  return static_cast<int>(Counted(real(req, rem)));
}

int open(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (failNextOpen.load() && std::strcmp(path, faultPath) == 0) {
    failNextOpen = false;
    errno = EIO;
    return -1;
  }
  return real(path, flags, mode);
}

}  // extern "C"

namespace tolvane {
namespace {

using std::chrono::milliseconds;

void NoOp(int) {}

// Signals every millisecond, delivered to the thread that runs the supervisor, through a
// handler installed without SA_RESTART: every blocking call there returns EINTR.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction sa {};
    sa.sa_handler = NoOp;
    sa.sa_flags = 0;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, &old_);
    const itimerval every{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~SignalStorm() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_, nullptr);
  }

 private:
  struct sigaction old_ {};
};

class OsFault : public testing::RealTimeRig {
 protected:
  OsFault() {
    std::snprintf(faultPath, sizeof faultPath, "%s", scanner_.device().c_str());
    Link();
    engine_.Settings().feedback = 1;
  }
  ~OsFault() override {
    failNextRead = false;
    failNextOpen = false;
  }
  bool Send(const std::string& s) const { return scanner_.Send(s); }
};

TEST_F(OsFault, SignalStormInterruptsThousandsOfCallsAndLosesNothing) {
  ASSERT_TRUE(scanner_.ok());
  ASSERT_TRUE(engine_.Start());
  // The scanner's thread keeps the signals off itself, so they all land on the supervisor.
  sigset_t alarm;
  ::sigemptyset(&alarm);
  ::sigaddset(&alarm, SIGALRM);
  std::mt19937 rng(12345);
  std::string expected;
  std::vector<std::string> barcodes;
  for (int i = 0; i < 20; ++i) {
    std::string b(1 + rng() % 60, ' ');
    for (char& c : b) c = static_cast<char>(0x21 + rng() % 94);
    barcodes.push_back(b);
    expected += b + "\r";
  }

  SignalStorm storm;
  interrupted = 0;
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected());
  std::atomic<bool> sent{false};
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  std::thread scanner([&] {
    for (const auto& b : barcodes) {
      // Split in two, with a pause longer than the read time-out between the halves.
      const std::size_t half = b.size() / 2;
      Send(b.substr(0, half));
      std::this_thread::sleep_for(milliseconds(half % 2 ? 150 : 5));
      Send(b.substr(half) + "\r");
      std::this_thread::sleep_for(milliseconds(100));
    }
    sent = true;
  });
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  RunUntil([&] { return sent && keyboard_.TypedText() == expected; }, milliseconds(60000));
  scanner.join();
  // Idle reads under the storm until enough calls were interrupted to mean something.
  RunUntil([&] { return interrupted >= 1000; }, milliseconds(20000));

  EXPECT_EQ(keyboard_.TypedText(), expected);
  EXPECT_TRUE(engine_.Connected()) << "an interrupted call was taken for a dead line";
  EXPECT_GE(interrupted.load(), 1000) << "the storm did not interrupt enough calls to count";
  std::printf("interrupted calls: %ld\n", interrupted.load());
}

TEST_F(OsFault, ReadFailingWithEioMidBarcodeTypesNoneOfItAndTheLinkComesBack) {
  ASSERT_TRUE(scanner_.ok());
  ASSERT_TRUE(engine_.Start());
  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected());

  ASSERT_TRUE(Send("4006"));
  RunUntil([&] { return engine_.Supervisor().GatheredLength() == 4; });
  ASSERT_EQ(engine_.Supervisor().GatheredLength(), 4u);
  failNextRead = true;
  ASSERT_TRUE(Send("3"));
  RunUntil([&] { return !engine_.Connected(); });
  EXPECT_FALSE(engine_.Connected()) << "the failing line was kept";
  EXPECT_FALSE(failNextRead.load()) << "the fault was never reached";
  EXPECT_TRUE(engine_.Supervisor().BuffersClear());

  RunUntil([&] { return engine_.Connected(); });
  ASSERT_TRUE(engine_.Connected()) << "not reopened at a later probe";
  ASSERT_TRUE(Send("good\r"));
  RunUntil([&] { return keyboard_.TypedText() == "good\r"; });
  EXPECT_EQ(keyboard_.TypedText(), "good\r") << "a piece of the failed barcode was typed";
}

TEST_F(OsFault, FailedOpenIsRetriedAtTheNextProbe) {
  ASSERT_TRUE(scanner_.ok());
  failNextOpen = true;
  ASSERT_TRUE(engine_.Start());
  RunUntil([&] { return !failNextOpen.load(); });
  EXPECT_FALSE(engine_.Connected());
  const auto reopened = RunUntil([&] { return engine_.Connected(); });
  EXPECT_TRUE(engine_.Connected()) << "not retried within " << reopened.count() << " ms";
  ASSERT_TRUE(Send("1\r"));
  RunUntil([&] { return keyboard_.TypedText() == "1\r"; });
  EXPECT_EQ(keyboard_.TypedText(), "1\r");
}

}  // namespace
}  // namespace tolvane
