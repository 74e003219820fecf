// 100,000 barcodes of random length, cut into random fragments with random gaps, through
// the channel, the supervisor and the emitter in virtual time. Every barcode must come out
// whole, once and in order (checked batch by batch); prints the rate in real CPU time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "frame_accounting.h"
#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "supervisor/engine.h"

namespace {

using namespace tolvane;

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

std::size_t RandomLength(std::mt19937& rng) {
  const int bucket = std::uniform_int_distribution<int>(0, 99)(rng);
  if (bucket < 90) return std::uniform_int_distribution<std::size_t>(1, 64)(rng);
  if (bucket < 99) return std::uniform_int_distribution<std::size_t>(65, 1000)(rng);
  return std::uniform_int_distribution<std::size_t>(1001, MAX_BARCODE_CHARS)(rng);
}

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::atol(argv[1]) : 100000;
  constexpr long kBatch = 500;
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);

  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  sim::RecorderKeyboard keyboard{clock};
  accounting::LoggingSerial logged{line};
  Engine engine{logged, &line, keyboard, timers};
  engine.Settings().cutterm = 1;
  engine.Settings().feedback = 1;
  engine.SelectPort(5);
  line.Appear("COM5", 0);
  engine.Start();
  timers.RunUntil(1'500'000, engine);

  std::size_t chars = 0;
  long done = 0;
  const double start = CpuSeconds();
  while (done < total) {
    const long n = std::min(kBatch, total - done);
    std::string expectedText;
    std::vector<std::string> barcodes;
    std::uint64_t t = clock.NowUs();
    for (long i = 0; i < n; ++i) {
      std::string code(RandomLength(rng), ' ');
      for (auto& c : code) c = static_cast<char>(printable(rng));
      barcodes.push_back(code);
      expectedText += code + "\r";
      chars += code.size();
      // Random fragments: some close enough to be read together, some far enough apart to
      // end a read as partial.
      std::string rest = code + "\r";
      while (!rest.empty()) {
        const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, rest.size())(rng);
        const std::uint64_t gap = std::uniform_int_distribution<int>(0, 1)(rng) * 1000;
        line.Arrive("COM5", t, rest.substr(0, cut), gap);
        t += cut * gap + std::uniform_int_distribution<std::uint64_t>(0, 250)(rng) * 1000;
        rest.erase(0, cut);
      }
      t += 600'000;  // the scanner waits for the typing of the last one
      // Run as the bytes come, so the scripted line holds one barcode at a time.
      timers.RunUntil(t, engine);
      t = std::max(t, clock.NowUs());
    }
    timers.RunUntil(t + 3'000'000, engine);
    const auto model = accounting::Model(logged.Log(), engine.Settings());
    if (model.barcodes != barcodes || keyboard.TypedText() != expectedText ||
        engine.Supervisor().GatheredLength() != 0) {
      std::fprintf(stderr, "barcodes lost, repeated or changed in batch ending at %ld\n", done + n);
      return 1;
    }
    logged.ClearLog();
    keyboard.Clear();
    done += n;
  }
  const double cpu = CpuSeconds() - start;
  std::size_t feedback = 0;
  for (const auto& w : line.Writes()) feedback += w.byte == FEEDBACK_BYTE;
  if (feedback != static_cast<std::size_t>(total)) {
    std::fprintf(stderr, "feedback bytes: %zu for %ld barcodes\n", feedback, total);
    return 1;
  }
  std::printf(
      "road of a barcode (sim, virtual time): %ld barcodes, %zu characters, all accounted for\n",
      total, chars);
  std::printf("  %.2f s CPU: %.0f barcodes/s, %.0f chars/s; %.1f h of virtual time\n", cpu,
              total / cpu, chars / cpu, clock.NowUs() / 3.6e9);
  return 0;
}
