/*
 * Sends bytes one by one, paced by two timers instead of waits. Send writes at once when nothing
 * is queued and no gap runs; otherwise bytes go through the queue, whose head OnTimer writes when
 * TIMER_WRITE fires. TIMER_WRITE_DEADLINE starts at a byte's first refusal and is not restarted by
 * retries; its expiry, like a failed queued write, ends in Lose.
 */
#include "serial/serial_writer.h"

#include <utility>

namespace tolvane {

OsError WriteDeadlineError() {
  return {OsErrorKind::Other, 0,
          "the scanner took no byte for " + std::to_string(WRITE_DEADLINE_MS) +
              " ms: it has stopped reading"};
}

SerialWriter::SerialWriter(CBlueSerialCom& serial, TimerApi& timers,
                           std::function<void(OsError)> lost)
    : serial_(serial), timers_(timers), lost_(std::move(lost)) {}

bool SerialWriter::Send(std::uint8_t byte) {
  if (failed_) return false;
  if (!queue_.empty() || gap_) {
    // A flood of bytes for a link that takes none: the deadline ends it before this fills.
    if (queue_.size() < kMaxQueued) queue_.push_back(byte);
    return true;
  }
  switch (serial_.WriteNow(byte)) {
    case WriteOutcome::Written:
      gap_ = timers_.SetTimer(TIMER_WRITE, WRITE_PAUSE_MS);
      return true;
    case WriteOutcome::NotTaken:
      queue_.push_back(byte);
      waiting_ = timers_.SetTimer(TIMER_WRITE_DEADLINE, WRITE_DEADLINE_MS);
      gap_ = timers_.SetTimer(TIMER_WRITE, WRITE_RETRY_MS);
      return true;
    case WriteOutcome::Failed:
      break;
  }
  // Here the queue is empty and no gap runs, so false alone reports the failure: lost_ is not
  // called and failed_ stays clear.
  return false;
}

void SerialWriter::OnTimer(unsigned id) {
  if (id == TIMER_WRITE_DEADLINE) {
    timers_.KillTimer(TIMER_WRITE_DEADLINE);
    waiting_ = false;
    if (!queue_.empty()) Lose(WriteDeadlineError());
    return;
  }
  if (id != TIMER_WRITE) return;
  timers_.KillTimer(TIMER_WRITE);
  gap_ = false;
  if (!queue_.empty()) WriteHead();
}

void SerialWriter::WriteHead() {
  switch (serial_.WriteNow(queue_.front())) {
    case WriteOutcome::Written:
      queue_.pop_front();
      // Stopping the deadline here gives the next queued byte a full one of its own.
      if (waiting_) {
        timers_.KillTimer(TIMER_WRITE_DEADLINE);
        waiting_ = false;
      }
      gap_ = timers_.SetTimer(TIMER_WRITE, WRITE_PAUSE_MS);
      return;
    case WriteOutcome::NotTaken:
      if (!waiting_) waiting_ = timers_.SetTimer(TIMER_WRITE_DEADLINE, WRITE_DEADLINE_MS);
      gap_ = timers_.SetTimer(TIMER_WRITE, WRITE_RETRY_MS);
      return;
    case WriteOutcome::Failed:
      Lose(serial_.Api().LastOsError());
      return;
  }
}

void SerialWriter::Lose(OsError why) {
  // Reset clears failed_, so the flag must be set after it. The callback comes last, so a Reset
  // made inside it stays in force.
  Reset();
  failed_ = true;
  if (lost_) lost_(std::move(why));
}

void SerialWriter::Reset() {
  queue_.clear();
  if (gap_) timers_.KillTimer(TIMER_WRITE);
  if (waiting_) timers_.KillTimer(TIMER_WRITE_DEADLINE);
  gap_ = false;
  waiting_ = false;
  failed_ = false;
}

}  // namespace tolvane
