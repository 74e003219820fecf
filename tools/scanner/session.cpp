/*
 * Runs the simulated scanner as a single-threaded loop around ppoll. Input lines go through
 * QueueLine into m_pending; Run moves one barcode at a time into m_bytes with its start times, and
 * SendDueBytes drains that queue as the clock reaches them. Bytes coming back are logged by
 * ReadFromWedge, which also opens the m_maySend gate on a keep-alive. Each round of Run works out
 * the earliest moment at which something is due and sleeps until then or until a descriptor has
 * news.
 */
#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "schedule.h"
#include "text.h"

namespace tolvane::scanner {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// While no one has the port open the master reports a hang-up at once on every poll, so it is
// looked at on this period instead of being waited on.
constexpr std::int64_t kClosedProbeNs = 20'000'000;

// The steady clock is unaffected by changes to the system time, which would otherwise upset pacing
// and deadlines.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Barcodes on the command line switch standard input off: the descriptor becomes -1, which poll
// skips, and the input counts as finished from the start.
ScannerSession::ScannerSession(const ScannerOptions& options, int masterFd, int signalFd,
                               std::deque<std::string> barcodes)
    : m_options(options),
      m_master(masterFd),
      m_signalFd(signalFd),
      m_inputFd(options.barcodes.empty() ? STDIN_FILENO : -1),
      m_pending(std::move(barcodes)),
      m_inputDone(!options.barcodes.empty()),
      m_maySend(!options.waitConnect) {}

void ScannerSession::Say(const std::string& line) const {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ScannerSession::ProbeSlave() {
  // The zero timeout makes this a glance, not a wait. POLLHUP is reported whether requested or
  // not, and its absence means that someone holds the port open.
  pollfd probe{m_master, POLLIN, 0};
  if (::poll(&probe, 1, 0) < 0) return;
  if (!(probe.revents & POLLHUP)) {
    m_slaveOpen = true;
    Say("= port opened");
  }
}

bool ScannerSession::ReadFromWedge() {
  std::uint8_t buf[256];
  // Reads until EAGAIN, which relies on the master being non-blocking.
  for (;;) {
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        const std::string line = m_echo.Record(buf[i]);
        if (!m_options.quiet) Say(line);
        if (buf[i] == kKeepAliveByte) m_maySend = true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // EIO: the last holder of the port closed it.
    if (m_slaveOpen) Say("= port closed");
    m_slaveOpen = false;
    return true;
  }
}

void ScannerSession::QueueLine(std::string line) {
  // Makes CRLF input give the same barcode as LF. It happens before decoding, so a carriage return
  // written as an escape survives.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!m_options.escapes) {
    m_pending.push_back(std::move(line));
    return;
  }
  std::string decoded, error;
  if (DecodeEscapes(line, decoded, error)) {
    m_pending.push_back(std::move(decoded));
  } else {
    // A bad line is reported and skipped, and the session goes on.
    std::fprintf(stderr, "tolvane-scanner: not sent: %s: %s\n", line.c_str(), error.c_str());
  }
}

void ScannerSession::ReadInput() {
  char buf[4096];
  const ssize_t n = ::read(m_inputFd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // A last line without a newline still counts as a barcode. A read error is treated like end of
    // input.
    if (!m_partialLine.empty()) QueueLine(std::move(m_partialLine));
    m_partialLine.clear();
    m_inputDone = true;
    m_inputFd = -1;
    return;
  }
  m_partialLine.append(buf, static_cast<std::size_t>(n));
  // From "12\n34" this queues "12" and keeps "34" for the next read to complete.
  std::size_t start = 0;
  for (std::size_t nl; (nl = m_partialLine.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    QueueLine(m_partialLine.substr(start, nl - start));
  }
  m_partialLine.erase(0, start);
}

bool ScannerSession::SendDueBytes(std::int64_t now, bool& blocked) {
  // Due times count from m_baseNs and not from the previous write, so a late wake-up does not add
  // up. With offsets 0, 1,041,666 and 2,083,332, waking at 1,100,000 sends the second byte and
  // leaves the third on time.
  while (m_sending && now >= m_baseNs + m_bytes.front().second) {
    const std::uint8_t byte = m_bytes.front().first;
    const ssize_t n = ::write(m_master, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The byte stays at the front of the queue, and Run tries it again after a short wait.
      blocked = true;
      return true;
    }
    if (n != 1) {
      std::fprintf(stderr, "tolvane-scanner: write: %s\n", std::strerror(errno));
      return false;
    }
    ++m_bytesSent;
    const std::int64_t lastOffset = m_bytes.front().second;
    m_bytes.pop_front();
    if (m_bytes.empty()) {
      m_sending = false;
      ++m_barcodesSent;
      // The last byte still occupies the line for one byte time after its start.
      m_lineFreeNs = m_baseNs + lastOffset + ByteTimeNs(m_options.baud);
      Say("> " + ShowBytes(m_text));
    }
  }
  return true;
}

int ScannerSession::Run() {
  const std::int64_t start = NowNs();
  const std::int64_t waitDeadline =
      m_options.waitConnect && m_options.waitConnectSeconds > 0
          ? start + static_cast<std::int64_t>(m_options.waitConnectSeconds) * 1'000'000'000
          : kNever;
  std::int64_t lingerDeadline = kNever;
  if (m_inputFd >= 0 && ::isatty(m_inputFd)) {
    std::fputs("tolvane-scanner: type a barcode and Enter to scan it; Ctrl-D ends\n", stderr);
  }
  if (m_options.waitConnect) std::fputs("tolvane-scanner: waiting for the wedge\n", stderr);

  for (;;) {
    std::int64_t now = NowNs();
    if (!m_slaveOpen) ProbeSlave();

    if (!m_sending && m_maySend && !m_pending.empty()) {
      m_text = std::move(m_pending.front());
      m_pending.pop_front();
      const Pacing pacing{m_options.baud, m_options.splitAt, m_options.gapMs};
      const auto schedule = ScheduleBarcode(m_text, m_options.terminator, pacing);
      m_bytes.clear();
      for (const auto& timed : schedule) m_bytes.emplace_back(timed.byte, timed.offsetNs);
      // The delay counts from when the line is free: if that is at 14 ms and now is 13 ms, a 100
      // ms delay starts the barcode at 114 ms.
      m_baseNs =
          std::max(now, m_lineFreeNs) + static_cast<std::int64_t>(m_options.delayMs) * 1'000'000;
      m_sending = true;
      if (m_bytes.empty()) {  // an empty barcode with no terminator: nothing goes on the line
        m_sending = false;
        ++m_barcodesSent;
        Say("> ");
      }
      continue;
    }

    bool blocked = false;
    const bool wasSending = m_sending;
    if (!SendDueBytes(now, blocked)) return kExitIoError;
    // Goes back to load the next barcode. Falling through could sleep with no timeout, because a
    // waiting barcode plays no part in wakeAt.
    if (wasSending && !m_sending) continue;

    const bool allSent = !m_sending && m_pending.empty() && m_inputDone;
    if (allSent && !m_options.stay) {
      // Fixed only once, so answers from the wedge do not extend the linger time.
      if (lingerDeadline == kNever) {
        lingerDeadline =
            std::max(now, m_lineFreeNs) + static_cast<std::int64_t>(m_options.lingerMs) * 1'000'000;
      }
      if (now >= lingerDeadline) return kExitDone;
    }
    if (!m_maySend && now >= waitDeadline) {
      std::fprintf(stderr, "tolvane-scanner: no keep-alive from the wedge within %u s\n",
                   m_options.waitConnectSeconds);
      return kExitNoConnection;
    }

    std::int64_t wakeAt = std::min(lingerDeadline, m_maySend ? kNever : waitDeadline);
    if (m_sending && !blocked) wakeAt = std::min(wakeAt, m_baseNs + m_bytes.front().second);
    // A closed port needs its next probe, and a full buffer its next attempt; both use the same
    // period.
    if (!m_slaveOpen || blocked) wakeAt = std::min(wakeAt, now + kClosedProbeNs);

    // While the port is closed the master is left out, as its standing hang-up would make the loop
    // spin.
    pollfd fds[3] = {
        {m_signalFd, POLLIN, 0}, {m_slaveOpen ? m_master : -1, POLLIN, 0}, {m_inputFd, POLLIN, 0}};
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (wakeAt != kNever) {
      // A moment already past becomes a zero wait, since ppoll rejects a negative timeout.
      const std::int64_t wait = std::max<std::int64_t>(0, wakeAt - now);
      timeout.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait % 1'000'000'000);
      timeoutPtr = &timeout;
    }
    // ppoll takes nanoseconds; the whole milliseconds of poll would be too coarse for bytes about
    // 1.04 ms apart.
    if (::ppoll(fds, 3, timeoutPtr, nullptr) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tolvane-scanner: poll: %s\n", std::strerror(errno));
      return kExitIoError;
    }
    // What the wedge sent before the stop signal is still shown.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadFromWedge();
    if (fds[0].revents) return kExitDone;
    // A hang-up counts too: when a pipe's writer has gone, the read is what finds the end of
    // input.
    if (fds[2].revents) ReadInput();
  }
}

}  // namespace tolvane::scanner
