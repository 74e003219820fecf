// The read path of the termios back-end under a full-speed burst, and one presence probe
// over a machine with 200 serial devices.
#include <benchmark/benchmark.h>

#include <string>

#include "../../integration/serial/test_tree.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

using testing::PtyPair;
using testing::TempDir;

// 254 data bytes and the terminator written to the pty at once, then read back by one
// ReadFrame. Any byte lost or split into a second call stops the benchmark with an error.
void BM_BurstOf254BytesReadByOneFrame(benchmark::State& state) {
  TempDir dir;
  PtyPair pty;
  if (!dir.ok() || !pty.ok() || !dir.Link(pty.slave(), "ports/COM5")) {
    state.SkipWithError("no pty");
    return;
  }
  PortMap map{dir.path()};
  PosixSerial api{map};
  CBlueSerialCom com{api, &map};
  if (com.Open("COM5", 9600, 100) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  std::string burst;
  for (int i = 0; i < 254; ++i) burst.push_back(static_cast<char>('!' + i % 90));
  burst.push_back('\r');
  std::uint8_t buf[256];
  for (auto _ : state) {
    state.PauseTiming();
    buf[0] = 0;
    if (!pty.Send(burst)) state.SkipWithError("write to master failed");
    state.ResumeTiming();
    const FrameResult r = com.ReadFrame(buf, 254, '\r', 0, 0);
    if (r != FRAME_COMPLETE ||
        burst.compare(0, std::string::npos, reinterpret_cast<const char*>(buf), 255) != 0) {
      state.SkipWithError("burst not read whole by one call");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 255);
  state.counters["time_per_byte"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 255),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BurstOf254BytesReadByOneFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One probe as the supervisor makes it every second: the whole listing rebuilt from a fake
// sysfs with 200 serial devices plus virtual consoles, then the matching.
void BM_ProbeWith200DeviceNames(benchmark::State& state) {
  TempDir tree;
  for (int k = 0; k < 200; ++k) {
    const std::string name = "ttyUSB" + std::to_string(k);
    tree.Mkdir("sys/devices/usb/" + name);
    tree.Link("../../../devices/usb/" + name, "sys/class/tty/" + name + "/device");
    tree.WriteFile("dev/" + name, "");
  }
  for (int k = 0; k < 64; ++k) tree.Mkdir("sys/class/tty/tty" + std::to_string(k));
  tree.WriteFile("targets/scanner", "");
  tree.Link(tree.path() + "/targets/scanner", "cfg/ports/COM5");
  PortMap map{tree.path() + "/cfg", tree.path() + "/sys", tree.path() + "/dev"};
  PosixSerial api{map};
  CBlueSerialCom com{api, &map};
  if (com.IsComPortPresent(232) != 1) {
    state.SkipWithError("fake tree not listed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(com.IsComPortPresent(n));
    n = (n + 37) % 256;
  }
}
BENCHMARK(BM_ProbeWith200DeviceNames)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
