/*
 * Lays out a barcode as bytes with start times by advancing a running offset. It is pure
 * arithmetic in nanoseconds; sending is up to the caller.
 */
#include "schedule.h"

namespace tolvane::scanner {

std::int64_t ByteTimeNs(unsigned baud) {
  if (baud == 0) return 0;
  // At 9600 baud this is 1,041,666 ns, rounded down.
  return 10'000'000'000LL / static_cast<std::int64_t>(baud);
}

std::vector<TimedByte> ScheduleBarcode(std::string_view text, int terminator,
                                       const Pacing& pacing) {
  std::vector<TimedByte> schedule;
  const std::int64_t byteNs = ByteTimeNs(pacing.baud);
  const std::int64_t gapNs = static_cast<std::int64_t>(pacing.gapMs) * 1'000'000;
  const bool split = pacing.splitAt > 0 && static_cast<std::size_t>(pacing.splitAt) <= text.size();
  std::int64_t at = 0;
  auto add = [&](std::uint8_t byte, std::size_t index) {
    // For "ABC" at 9600 baud with splitAt 3 and a 50 ms gap, the terminator has index 3 and starts
    // at 3,124,998 + 50,000,000 ns. Without a terminator that index never comes up, so there is no
    // pause.
    if (split && index == static_cast<std::size_t>(pacing.splitAt)) at += gapNs;
    schedule.push_back({byte, at});
    at += byteNs;
  };
  for (std::size_t i = 0; i < text.size(); ++i) add(static_cast<std::uint8_t>(text[i]), i);
  if (terminator >= 0) add(static_cast<std::uint8_t>(terminator), text.size());
  return schedule;
}

std::int64_t LineBusyNs(const std::vector<TimedByte>& schedule, unsigned baud) {
  if (schedule.empty()) return 0;
  return schedule.back().offsetNs + ByteTimeNs(baud);
}

}  // namespace tolvane::scanner
