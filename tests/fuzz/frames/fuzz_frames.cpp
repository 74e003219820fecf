// Arbitrary bytes, gaps, link losses, write failures and frame settings through the channel,
// the supervisor and the emitter on the sim platform. Every byte read must be accounted
// for: typed once, in order, inside its barcode, or discarded with a link loss or an
// overlong run; each barcode gets one feedback byte and one typing run, and its characters
// are read as the UTF-8 rule (or the switch that turns it off) says.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frame_accounting.h"
#include "keys/keystroke_emitter.h"
#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "supervisor/engine.h"
#include "text_model.h"

namespace {

using namespace tolvane;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "accounting broken: %s\n", what);
    std::abort();
  }
}

// The n-byte form of UTF-8 filled with the low bits of `bits`, whether or not it is valid.
void AppendUtf8Shaped(std::string& out, int n, std::uint32_t bits) {
  static const std::uint8_t kLead[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  static const int kLeadBits[] = {0, 7, 5, 4, 3};
  const int total = kLeadBits[n] + 6 * (n - 1);
  bits &= (1u << total) - 1;
  out.push_back(static_cast<char>(kLead[n] | bits >> 6 * (n - 1)));
  for (int k = n - 2; k >= 0; --k) out.push_back(static_cast<char>(0x80 | (bits >> 6 * k & 0x3F)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  sim::RecorderKeyboard keyboard{clock};
  keyboard.SetCanTypeOtherwise(true);
  accounting::LoggingSerial logged{line};
  std::vector<std::string> typed;
  Engine::Hooks hooks;
  hooks.barcodeTyped = [&](const char* text) { typed.emplace_back(text); };
  hooks.gatheringExpired = [&logged] { logged.MarkExpired(); };
  Engine engine{logged, &line, keyboard, timers, hooks};
  engine.SelectPort(5);
  ScannerSettings& settings = engine.Settings();
  settings.barterm = in.ConsumeIntegral<std::uint8_t>();
  settings.cutterm = in.ConsumeBool();
  settings.filterlf = in.ConsumeBool();
  settings.feedback = in.ConsumeBool();
  const bool utf8 = in.ConsumeBool();
  engine.SetUtf8Mode(utf8 ? Utf8Mode::Auto : Utf8Mode::Off);
  const ConnectionSupervisor& supervisor = engine.Supervisor();

  line.Appear("COM5", 0);
  timers.SetTimer(TIMER_PORT_WATCH, PORT_WATCH_PERIOD_MS);
  std::uint64_t t = 1'000'000;
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    t += in.ConsumeIntegralInRange<std::uint64_t>(0, 1500) * 1000;
    timers.RunUntil(t, engine);
    const std::uint64_t now = std::max(t, clock.NowUs());
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {  // the link goes and (maybe later) comes back
        line.Vanish("COM5", now);
        const std::uint64_t back = now + in.ConsumeIntegralInRange<std::uint64_t>(0, 3000) * 1000;
        line.Appear("COM5", back);
        break;
      }
      case 1:
        line.FailNext(sim::SerialOp::WriteFile, in.ConsumeIntegralInRange<int>(1, 3));
        break;
      case 2:
        line.FailNext(sim::SerialOp::ReadFile, in.ConsumeIntegralInRange<int>(1, 3));
        break;
      case 3: {  // a long run of one pattern, at the scanner's pace
        const std::string unit = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<int>(1, 8));
        std::string run;
        const int times = in.ConsumeIntegralInRange<int>(1, 2100);
        for (int i = 0; i < times; ++i) run += unit;
        line.Arrive("COM5", now, run, 1000);
        t = now + run.size() * 1000;
        break;
      }
      case 4: {  // UTF-8-shaped text: sequences of every length with any value bits, so
                 // overlong forms, surrogates and values past U+10FFFF come as often as valid
                 // characters; a byte-order mark in front now and then
        std::string bytes = in.ConsumeBool() ? "\xEF\xBB\xBF" : "";
        for (int n = in.ConsumeIntegralInRange<int>(0, 16); n > 0; --n) {
          AppendUtf8Shaped(bytes, in.ConsumeIntegralInRange<int>(1, 4),
                           in.ConsumeIntegral<std::uint32_t>());
        }
        line.Arrive("COM5", now, bytes, 1000);
        t = now + bytes.size() * 1000;
        break;
      }
      default: {  // a piece of barcode, together or with gaps around the read time-out
        const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<int>(0, 64));
        const std::uint64_t gap = in.ConsumeIntegralInRange<std::uint64_t>(0, 150) * 1000;
        line.Arrive("COM5", now, bytes, gap);
        t = now + bytes.size() * gap;
        break;
      }
    }
  }
  // Quiet end with the link up: everything that arrived is read and settled, and every
  // barcode taken is typed (a burst of short barcodes waits its turn, 520 ms each, with the
  // rest held in the port meanwhile).
  timers.RunUntil(std::max(t, clock.NowUs()) + 30'000'000, engine);
  // A run of terminators is a burst of empty barcodes: up to 16,800 of them, 520 ms each.
  for (int i = 0; i < 1000 && (engine.Typing() || line.PendingInput("COM5") > 0); ++i)
    timers.RunUntil(clock.NowUs() + 10'000'000, engine);

  Require(line.OpenHandleCount() <= 1, "more than one handle open");
  const accounting::Expected expected = accounting::Model(logged.Log(), settings);
  Require(typed == expected.barcodes, "texts typed differ from the barcodes read");
  Require(keyboard.TypingRuns() == static_cast<int>(typed.size()), "one typing run per barcode");
  // Every character no key makes reaches the keyboard once, in order, read as the rule says.
  std::vector<accounting::OtherMeans> wanted, got;
  for (const auto& text : typed) accounting::AddOtherMeans(text, utf8, wanted);
  for (const auto& e : keyboard.Events()) {
    if (e.kind == sim::KeyRecord::Char || e.kind == sim::KeyRecord::Unicode)
      got.push_back({e.kind, e.code});
  }
  Require(got == wanted, "characters typed by other means differ from the text rule");
  std::size_t feedback = 0;
  for (const auto& w : line.Writes()) feedback += w.byte == FEEDBACK_BYTE;
  if (!settings.feedback) Require(feedback == 0, "feedback byte sent while off");
  // A feedback write may fail (it is ignored), so there can be fewer, never more.
  Require(feedback <= typed.size(), "more feedback bytes than barcodes");
  Require(supervisor.SkippingOverlong() == expected.skipping, "overlong state differs");
  Require(std::string(supervisor.GatheredText()) == expected.gathering, "gathered text differs");
  return 0;
}
