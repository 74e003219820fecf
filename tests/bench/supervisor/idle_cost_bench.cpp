// What the supervisor costs a machine in real time on the Linux back-end when nothing is
// scanned: with the selected port absent (one probe a second) and with it present and idle
// (receive ticks waiting on the line, one keep-alive byte a second). Prints the share of
// one core.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "platform/sim/recorder_keyboard.h"
#include "supervisor/engine.h"
#include "support/real_timers.h"

namespace {

using namespace tolvane;

double CpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the engine for `seconds` of wall time; the share of one core it used. The scanner
// side is left alone meanwhile: the few keep-alive bytes fit in the pty's buffer.
double Measure(Engine& engine, testing::RealTimers& timers, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  const double cpu0 = CpuSeconds();
  timers.Run(engine, end);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (CpuSeconds() - cpu0) / wall * 100.0;
}

// The machine's own floor: what the same number of bare wake-ups costs (a poll time-out
// every 100 ms, as an idle receive tick makes one), with nothing else done.
double BareWakeups(double seconds) {
  const double cpu0 = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int n = static_cast<int>(seconds * 10);
  for (int i = 0; i < n; ++i) ::poll(nullptr, 0, 100);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (CpuSeconds() - cpu0) / wall * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base ? base : "/tmp") + "/tolvane-idle-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  std::filesystem::create_directories(dir + "/ports");

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
  termios t;
  if (::tcgetattr(master, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
  }
  const std::string slave = ::ptsname(master);

  // The machine's own serial devices are probed too, as the program does.
  PortMap map{dir};
  PosixSerial serial{map};
  sim::VirtualClock keyClock;
  sim::RecorderKeyboard keyboard{keyClock};
  testing::RealTimers timers;
  Engine engine{serial, &map, keyboard, timers};
  engine.SelectPort(200);  // a number no kernel device gets here
  engine.Start();

  // One probe on its own, to tell its share from the rest.
  constexpr int kProbes = 200;
  const double p0 = CpuSeconds();
  for (int i = 0; i < kProbes; ++i) engine.Serial().IsComPortPresent(200);
  const double probeUs = (CpuSeconds() - p0) / kProbes * 1e6;

  const double absent = Measure(engine, timers, seconds);
  std::filesystem::create_symlink(slave, dir + "/ports/COM200");
  timers.Run(engine, std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
  const bool connected = engine.Connected();
  const double idle = Measure(engine, timers, seconds);
  const bool stillConnected = engine.Connected();

  const double floor = BareWakeups(seconds);
  ::close(master);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!connected || !stillConnected) {
    std::fprintf(stderr, "the pty port did not stay connected\n");
    return 1;
  }
  std::printf("real back-end, %.0f s each (goals: absent < 0.05 %%, idle < 0.1 %% of a core)\n",
              seconds);
  std::printf("  one presence probe:   %.0f us CPU (%zu kernel tty entries listed)\n", probeUs,
              map.Entries().size());
  std::printf("  port absent:          %.4f %% of a core\n", absent);
  std::printf("  port present, idle:   %.4f %% of a core\n", idle);
  std::printf("  floor: 10 bare wake-ups a second cost %.4f %% of a core here\n", floor);
  return 0;
}
