// When each byte of a barcode goes on the line, relative to the barcode's first byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane::scanner {

struct Pacing {
  unsigned baud = 9600;
  int splitAt = 0;  // a pause of gapMs before character splitAt (counted from 0); 0: none
  unsigned gapMs = 0;
};

struct TimedByte {
  std::uint8_t byte = 0;
  std::int64_t offsetNs = 0;
};

// One start bit, eight data bits, one stop bit: ten bit times per byte.
std::int64_t ByteTimeNs(unsigned baud);

// The text's bytes and then the terminator (none when terminator is negative). A split point
// equal to the text length puts the pause between the text and its terminator, which is how a
// scanner that stalls before the end of a frame looks on the line.
std::vector<TimedByte> ScheduleBarcode(std::string_view text, int terminator, const Pacing& pacing);

// How long the line is busy with the scheduled bytes: the last byte's start plus its own time.
std::int64_t LineBusyNs(const std::vector<TimedByte>& schedule, unsigned baud);

}  // namespace tolvane::scanner
