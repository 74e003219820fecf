// Costs of the keystroke path that do not need an X server: compiling a layout, rebuilding
// the lookup after a keymap change, and the emitter's own work per barcode.
#include <benchmark/benchmark.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

#include "keys/keystroke_emitter.h"
#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/xkb/xkb_layout.h"
#include "support/type_one.h"

namespace tolvane {
namespace {

void BM_CompileLayout(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    auto layout = XkbLayout::FromNames("de", "", &error);
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_CompileLayout)->Unit(benchmark::kMillisecond);

// What the X11 back-end pays when the server reports a new keymap (the keymap itself
// arrives from the server).
void BM_LookupTableFromKeymap(benchmark::State& state) {
  std::string error;
  auto compiled = XkbLayout::FromNames("fr", "", &error);
  for (auto _ : state) {
    XkbLayout layout(compiled->Keymap());
    benchmark::DoNotOptimize(layout.VkKeyScan('a'));
  }
}
BENCHMARK(BM_LookupTableFromKeymap)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
  std::string error;
  auto layout = XkbLayout::FromNames("de", "", &error);
  unsigned char ch = 0;
  for (auto _ : state) benchmark::DoNotOptimize(layout->VkKeyScan(ch++));
}
BENCHMARK(BM_Lookup);

// The typing path's work for a 13-digit barcode plus Enter; the pauses are virtual.
void BM_TypeBarcode13Digits(benchmark::State& state) {
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  CBlueSerialCom com(line);
  sim::RecorderKeyboard keyboard(clock);
  sim::SimTimers timers(clock);
  ScannerSettings settings;
  settings.feedback = 0;
  for (auto _ : state) {
    keyboard.Clear();
    testing::TypeOneVirtual(timers, "4006381333931", settings, keyboard, &com);
  }
}
BENCHMARK(BM_TypeBarcode13Digits)->Unit(benchmark::kMicrosecond);

// The same for a 255-byte barcode: code-page text (byte by byte, after the UTF-8 test fails
// late, at its last byte) against UTF-8 text of the same length (decoded, then typed).
void BM_TypeBarcode255Bytes(benchmark::State& state) {
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  CBlueSerialCom com(line);
  sim::RecorderKeyboard keyboard(clock);
  keyboard.SetCanTypeOtherwise(true);
  ScannerSettings settings;
  settings.feedback = 0;
  std::string text;
  while (text.size() < 253) text += state.range(0) ? "M\xC3\xBCller " : "Mueller ";
  text.resize(253);
  text += state.range(0) ? "ab" : "\xE9\xE9";  // two code-page bytes: not UTF-8
  sim::SimTimers timers(clock);
  for (auto _ : state) {
    keyboard.Clear();
    testing::TypeOneVirtual(timers, text.c_str(), settings, keyboard, &com);
  }
}
BENCHMARK(BM_TypeBarcode255Bytes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
