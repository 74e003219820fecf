// CPU cost of an open, idle channel polled the way the supervisor polls it: ReadFrame back to
// back on a pty where the scanner sends nothing. Prints user+system time as a share of one
// core. Usage: serial_idle_cpu [seconds]   (default 30)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../../integration/serial/test_tree.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "serial/blue_serial_com.h"

namespace {

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds > 0]\n", argv[0]);
    return 2;
  }
  tolvane::testing::TempDir dir;
  tolvane::testing::PtyPair pty;
  if (!dir.ok() || !pty.ok() || !dir.Link(pty.slave(), "ports/COM5")) {
    std::fprintf(stderr, "cannot create a pty linked as COM5\n");
    return 1;
  }
  tolvane::PortMap map{dir.path()};
  tolvane::PosixSerial api{map};
  tolvane::CBlueSerialCom com{api, &map};
  if (com.Open("COM5", tolvane::SCANNER_BAUD, tolvane::READ_TIMEOUT_MS) != 1) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  std::uint8_t buf[256] = {};
  long calls = 0;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const auto until = t0 + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (com.ReadFrame(buf, 254, 13, 0, 0) != tolvane::FRAME_NOTHING) {
      std::fprintf(stderr, "unexpected data on an idle line\n");
      return 1;
    }
    ++calls;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("idle channel: %.1f s, %ld ReadFrame calls, cpu %.4f s = %.4f %% of one core\n", wall,
              calls, cpu, 100.0 * cpu / wall);
  return 0;
}
