/*
 * Plays serial ports on the virtual clock. The setup methods give a port its presence spans, timed
 * input and faults; CreateFile() then opens a handle that refers to the port by its upper-cased
 * name and lives only as long as the span it was opened in. ReadFile() moves the clock itself, to
 * the next byte, the port's disappearance or the time-out. Watchers are served by NextEventUs()
 * and DispatchEvent(), which leave the clock alone, so their caller has to advance it between the
 * two.
 */
#include "platform/sim/sim_serial.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace tolvane::sim {
namespace {

// Doubles as the end of a span that nothing has cut yet and as the answer "no such event".
constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Adds a span and keeps the earlier ones, so a port can come, go and come back within one run.
void SimSerial::Appear(const std::string& port, std::uint64_t fromUs) {
  ports_[Upper(port)].presence.emplace_back(fromUs, kForever);
}

void SimSerial::Vanish(const std::string& port, std::uint64_t atUs) {
  auto& presence = ports_[Upper(port)].presence;
  for (auto& span : presence) {
    // Cuts only a span that already covers atUs, so Appear() has to come first. The end is
    // exclusive: after Vanish() at 500 the port is there at 499 and gone at 500.
    if (span.first <= atUs && atUs < span.second) span.second = atUs;
  }
}

void SimSerial::Arrive(const std::string& port, std::uint64_t atUs, const std::string& bytes,
                       std::uint64_t gapUs) {
  auto& input = ports_[Upper(port)].input;
  std::uint64_t t = atUs;
  for (char c : bytes) {
    // Bytes from 1000 with a gap of 87 arrive at 1000, 1087 and 1174.
    input.emplace_back(t, static_cast<std::uint8_t>(c));
    t += gapUs;
  }
  // CreateFile(), NextEventFor() and ReadFile() take the front as the earliest byte. Being stable,
  // the sort keeps bytes of the same time in the order they were added.
  std::stable_sort(input.begin(), input.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void SimSerial::SetStalled(const std::string& port, bool stalled) {
  ports_[Upper(port)].stalled = stalled;
}

void SimSerial::SetHeldByOther(const std::string& port, bool held) {
  ports_[Upper(port)].heldByOther = held;
}

void SimSerial::SetOpenError(const std::string& port, OsError error) {
  ports_[Upper(port)].openError = std::move(error);
}

void SimSerial::SetAbsentReason(const std::string& port, OsError why) {
  ports_[Upper(port)].absentReason = std::move(why);
}

OsError SimSerial::WhyAbsent(const std::string& devicePath) {
  const std::string prefix = "//./";
  if (devicePath.compare(0, prefix.size(), prefix) != 0) return {};
  // Uses find() rather than [], so that asking about an unknown port does not create it.
  auto it = ports_.find(Upper(devicePath.substr(prefix.size())));
  return it == ports_.end() ? OsError{} : it->second.absentReason;
}

void SimSerial::SetDevice(const std::string& port, std::string device) {
  ports_[Upper(port)].device = std::move(device);
}

std::string SimSerial::DeviceName(const std::string& devicePath) {
  const std::string prefix = "//./";
  if (devicePath.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string name = Upper(devicePath.substr(prefix.size()));
  auto it = ports_.find(name);
  if (it != ports_.end() && !it->second.device.empty()) return it->second.device;
  // Without a device of its own, "//./com3" is named "/dev/sim/COM3", whether or not the port is
  // known.
  return "/dev/sim/" + name;
}

std::string SimSerial::OpenErrorFix(const std::string&, const OsError&) {
  ++fixRequests_;
  return fix_;
}

// Returns false every time, so that a failing call can store its error and return in one
// statement.
bool SimSerial::Fail(OsErrorKind kind, long code, const char* text) {
  lastError_ = OsError{kind, code, text};
  return false;
}

int SimSerial::CallCount(SerialOp op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::size_t SimSerial::PendingInput(const std::string& port) const {
  auto it = ports_.find(Upper(port));
  if (it == ports_.end()) return 0;
  // Input scheduled for later is in the queue too, but has not arrived yet and is left out.
  return static_cast<std::size_t>(
      std::count_if(it->second.input.begin(), it->second.input.end(),
                    [&](const auto& b) { return b.first <= clock_.NowUs(); }));
}

bool SimSerial::IsListed(const std::string& port) const {
  auto it = ports_.find(Upper(port));
  return it != ports_.end() && PresentAt(it->second, clock_.NowUs());
}

// Counts the call, then lets `after` calls pass before failing `times` of them: with after 2 and
// times 1 the third call fails and the fourth works. A negative `times` is not counted down, so
// the failures go on.
bool SimSerial::Fails(SerialOp op) {
  ++calls_[op];
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second.times == 0) return false;
  if (it->second.after > 0) {
    --it->second.after;
    return false;
  }
  if (it->second.times > 0) --it->second.times;
  return true;
}

bool SimSerial::PresentAt(const Port& port, std::uint64_t us) const {
  return std::any_of(port.presence.begin(), port.presence.end(),
                     [us](const auto& span) { return span.first <= us && us < span.second; });
}

// Gives the end of the span around fromUs if it falls by toUs, kForever if the port outlasts toUs,
// and fromUs itself if the port is already absent.
std::uint64_t SimSerial::VanishesBetween(const Port& port, std::uint64_t fromUs,
                                         std::uint64_t toUs) const {
  for (const auto& span : port.presence) {
    if (span.first <= fromUs && fromUs < span.second) {
      return span.second <= toUs ? span.second : kForever;
    }
  }
  return fromUs;
}

SimSerial::Handle* SimSerial::Find(PortHandle port) {
  auto it = handles_.find(port);
  return it == handles_.end() ? nullptr : &it->second;
}

bool SimSerial::Alive(const Handle& handle) const {
  auto it = ports_.find(handle.port);
  if (it == ports_.end()) return false;
  // A handle dies with the presence span it was opened in, even if the port comes back.
  for (const auto& span : it->second.presence) {
    if (span.first <= handle.openedUs && handle.openedUs < span.second) {
      return clock_.NowUs() < span.second;
    }
  }
  return false;
}

PortHandle SimSerial::CreateFile(const std::string& devicePath) {
  lastOpenedPath_ = devicePath;
  // Asked before the path is looked at, so opening an absent port counts as a call and can use up
  // a planned failure.
  if (Fails(SerialOp::CreateFile)) {
    Fail(OsErrorKind::Other, 5, "Input/output error");
    return INVALID_PORT_HANDLE;
  }
  const std::string prefix = "//./";
  const std::string name = devicePath.compare(0, prefix.size(), prefix) == 0
                               ? Upper(devicePath.substr(prefix.size()))
                               : std::string();
  auto it = ports_.find(name);
  if (it == ports_.end() || !PresentAt(it->second, clock_.NowUs())) {
    Fail(OsErrorKind::NotFound, 2, "No such file or directory");
    return INVALID_PORT_HANDLE;
  }
  Port& port = it->second;
  // Comes after the presence check: an absent port reports NotFound even when an open error is set
  // for it.
  if (port.openError.kind != OsErrorKind::None) {
    lastError_ = port.openError;
    return INVALID_PORT_HANDLE;
  }
  // Only CloseHandle() clears `open`. A handle whose port vanished still keeps it busy after it
  // comes back, until that handle is closed.
  if (port.heldByOther || port.open) {
    Fail(OsErrorKind::Busy, 16, "Device or resource busy");
    return INVALID_PORT_HANDLE;
  }
  // The driver's receive buffer starts empty: what arrived before the open is gone.
  while (!port.input.empty() && port.input.front().first < clock_.NowUs()) port.input.pop_front();
  port.open = true;
  const PortHandle h = nextHandle_++;
  // openedUs ties the handle to its presence span; Alive() and NextEventFor() find the span again
  // through it.
  handles_[h] = Handle{name, clock_.NowUs(), driverDcb_, CommTimeouts{}, {}, false};
  return h;
}

bool SimSerial::GetCommState(PortHandle port, Dcb& dcb) {
  Handle* h = Find(port);
  // Fails() stands first so that || cannot skip it: a call on an unknown or dead handle is counted
  // as well.
  if (Fails(SerialOp::GetCommState) || h == nullptr || !Alive(*h))
    return Fail(OsErrorKind::Other, 5, "Input/output error");
  dcb = h->dcb;
  return true;
}

bool SimSerial::SetCommState(PortHandle port, const Dcb& dcb) {
  Handle* h = Find(port);
  if (Fails(SerialOp::SetCommState) || h == nullptr || !Alive(*h))
    return Fail(OsErrorKind::Other, 5, "Input/output error");
  h->dcb = dcb;
  lastDcb_ = dcb;
  return true;
}

bool SimSerial::GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) {
  Handle* h = Find(port);
  if (Fails(SerialOp::GetCommTimeouts) || h == nullptr || !Alive(*h))
    return Fail(OsErrorKind::Other, 5, "Input/output error");
  timeouts = h->timeouts;
  return true;
}

bool SimSerial::SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  Handle* h = Find(port);
  if (Fails(SerialOp::SetCommTimeouts) || h == nullptr || !Alive(*h))
    return Fail(OsErrorKind::Other, 5, "Input/output error");
  h->timeouts = timeouts;
  lastTimeouts_ = timeouts;
  return true;
}

// An empty `ready` ends the watch, since NextEventFor() then reports no event for the handle.
bool SimSerial::WatchInput(PortHandle port, std::function<void()> ready) {
  Handle* h = Find(port);
  if (!watchable_ || h == nullptr) return false;
  h->ready = std::move(ready);
  return true;
}

std::uint64_t SimSerial::NextEventFor(const Handle& handle) const {
  if (!handle.ready) return kForever;
  const Port& p = ports_.at(handle.port);
  std::uint64_t next = kForever;
  // Overdue input is due now, not in the past: a byte of 300 seen at 500 gives 500.
  if (!p.input.empty()) next = std::max(p.input.front().first, clock_.NowUs());
  // A hang-up is told once: the reader stops watching when its read fails.
  if (!handle.hangUpTold) {
    for (const auto& span : p.presence) {
      if (span.first <= handle.openedUs && handle.openedUs < span.second) {
        next = std::min(next, std::max(span.second, clock_.NowUs()));
      }
    }
  }
  return next;
}

std::uint64_t SimSerial::NextEventUs() const {
  std::uint64_t next = kForever;
  for (const auto& [id, handle] : handles_) next = std::min(next, NextEventFor(handle));
  return next;
}

// Serves at most one watcher per call, and only one whose event is due. The byte stays queued
// until the watcher reads it; left unread, it is due again at once.
void SimSerial::DispatchEvent() {
  for (auto& [id, handle] : handles_) {
    if (NextEventFor(handle) > clock_.NowUs()) continue;
    if (!Alive(handle)) handle.hangUpTold = true;
    // A copy: the watcher may end its own watch, or close the port, from inside.
    const std::function<void()> ready = handle.ready;
    // The loop must end after this call: the watcher may have closed its port, which erases the
    // entry the loop stands on.
    ready();
    return;
  }
}

bool SimSerial::ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) {
  bytesRead = 0;
  Handle* h = Find(port);
  if (Fails(SerialOp::ReadFile) || h == nullptr || !Alive(*h))
    return Fail(OsErrorKind::Other, 5, "Input/output error");
  Port& p = ports_[h->port];
  const std::uint64_t now = clock_.NowUs();
  // The time-outs are in milliseconds and the clock in microseconds. The multiplier counts once,
  // for the single byte read: 0 and a constant of 50 wait 50,000.
  const std::uint64_t timeoutUs =
      (static_cast<std::uint64_t>(h->timeouts.ReadTotalTimeoutMultiplier) +
       h->timeouts.ReadTotalTimeoutConstant) *
      1000;
  const std::uint64_t deadline = now + timeoutUs;
  const std::uint64_t vanish = VanishesBetween(p, now, deadline);
  // With now at 1000 and a deadline of 51,000, a byte of 20,000 is returned at 20,000. If the port
  // vanishes at 10,000, the read fails then and the byte stays queued.
  if (!p.input.empty() && p.input.front().first <= deadline && p.input.front().first < vanish) {
    clock_.AdvanceTo(p.input.front().first);
    byte = p.input.front().second;
    p.input.pop_front();
    bytesRead = 1;
    return true;
  }
  if (vanish != kForever) {
    clock_.AdvanceTo(vanish);
    return false;
  }
  // A time-out is a success with bytesRead left at 0; callers must check the count before using
  // the byte.
  clock_.AdvanceTo(deadline);
  return true;
}

bool SimSerial::WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) {
  bytesWritten = 0;
  Handle* h = Find(port);
  if (Fails(SerialOp::WriteFile) || h == nullptr || !Alive(*h))
    return Fail(OsErrorKind::Other, 5, "Input/output error");
  if (ports_[h->port].stalled) return true;  // the write time-out ran out: nothing taken
  writes_.push_back(WrittenByte{clock_.NowUs(), h->port, byte});
  bytesWritten = 1;
  return true;
}

bool SimSerial::CloseHandle(PortHandle port) {
  auto it = handles_.find(port);
  // An unknown handle returns before Fails(), so unlike in the other calls it is neither counted
  // nor uses up a planned failure.
  if (it == handles_.end()) return false;
  const bool failed = Fails(SerialOp::CloseHandle);
  // Even a failed close releases the handle: the port must stay usable for the next open.
  ports_[it->second.port].open = false;
  handles_.erase(it);
  return !failed;
}

std::uint32_t SimSerial::QueryDosDevice(char* buffer, std::uint32_t capacity) {
  if (Fails(SerialOp::QueryDosDevice)) return 0;
  std::string list;
  for (const auto& name : extraNames_) list.append(name).push_back('\0');
  for (const auto& [name, port] : ports_) {
    if (PresentAt(port, clock_.NowUs())) list.append(name).push_back('\0');
  }
  // An extra NUL closes the list and is part of the returned size: COM1 and COM3 take 5 + 5 + 1 =
  // 11 bytes.
  list.push_back('\0');
  // A buffer too small gets nothing written, not a shortened list; the 0 is the same answer as for
  // a planned failure.
  if (list.size() > capacity) return 0;
  std::memcpy(buffer, list.data(), list.size());
  return static_cast<std::uint32_t>(list.size());
}

}  // namespace tolvane::sim
