// Bytes to the scanner without ever waiting on the loop: each written byte is followed by a gap
// of WRITE_PAUSE_MS before the next, a byte the driver has no room for is tried again a little
// later, and one it has not taken within WRITE_DEADLINE_MS means the far end stopped reading:
// the link counts as lost. A peer that keeps the link but reads nothing can then never stop
// the program, whose only thread would otherwise sit in that write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/os_error.h"
#include "platform/timer_api.h"
#include "serial/blue_serial_com.h"

namespace tolvane {

class SerialWriter {
 public:
  // `lost` is told once when a queued byte failed or missed its deadline; the writer then
  // holds nothing more until Reset.
  SerialWriter(CBlueSerialCom& serial, TimerApi& timers, std::function<void(OsError why)> lost);
  SerialWriter(const SerialWriter&) = delete;
  SerialWriter& operator=(const SerialWriter&) = delete;

  // Writes the byte now when the last one's gap is over, else queues it. False only when the
  // port refused it at once (the caller's own failure path, as for a blocking write).
  bool Send(std::uint8_t byte);
  // TIMER_WRITE and TIMER_WRITE_DEADLINE.
  void OnTimer(unsigned id);
  // The link closed: queued bytes belong to it and are dropped, and the timers stop.
  void Reset();
  bool Idle() const { return queue_.empty(); }

  // More bytes than a second of keep-alives and feedback could ever queue before the deadline.
  static constexpr std::size_t kMaxQueued = 64;

 private:
  // Writes the first queued byte; says whether the queue may go on.
  void WriteHead();
  void Lose(OsError why);

  CBlueSerialCom& serial_;
  TimerApi& timers_;
  std::function<void(OsError)> lost_;
  std::deque<std::uint8_t> queue_;
  bool gap_ = false;      // TIMER_WRITE runs: a gap or a retry
  bool waiting_ = false;  // the head byte was refused once: the deadline runs
  bool failed_ = false;
};

// Why a link whose far end took no byte within the deadline counts as lost.
OsError WriteDeadlineError();

}  // namespace tolvane
