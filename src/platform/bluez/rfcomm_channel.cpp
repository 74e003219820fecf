/*
 * Carries single bytes over connected stream sockets behind handles that act like serial ports.
 * Adopt files a socket in open_ under a new handle, and the port calls look it up through Find,
 * which refuses an unknown handle or, for all but CloseHandle, one whose link is gone. When
 * ReadFile or WriteFile meets a lost link, HungUp closes the socket but keeps the entry, so later
 * calls can repeat the reason until CloseHandle removes it. Failed calls return false and leave an
 * errno value in lastError_.
 */
#include "platform/bluez/rfcomm_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace tolvane {
namespace {

constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

std::int64_t NowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll() for one descriptor, at most timeoutMs (< 0: no limit), again after signals.
int PollFor(int fd, short events, std::int64_t timeoutMs, short& revents) {
  // The deadline is fixed once, so a signal that interrupts poll() shortens the next wait instead
  // of starting the time-out afresh.
  const std::int64_t deadline = NowMs() + std::max<std::int64_t>(timeoutMs, 0);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::int64_t left = std::max<std::int64_t>(0, deadline - NowMs());
      // A time-out of 4294967295 ms is cut to INT_MAX here; cast as it is, it could turn negative,
      // which poll() takes as no limit.
      wait = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    revents = p.revents;
    return r;
  }
}

// The socket's pending error, or EIO when it has none to tell.
int SocketError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error == 0) return EIO;
  return error;
}

}  // namespace

RfcommChannels::~RfcommChannels() {
  while (!open_.empty()) CloseHandle(open_.begin()->first);
}

PortHandle RfcommChannels::Adopt(int fd, const std::string& address, OnClosed onClosed) {
  // Handles count up and are not reused, so a stale one finds nothing rather than a newer channel.
  const PortHandle handle = nextHandle_++;
  Channel channel;
  channel.fd = fd;
  channel.address = address;
  channel.onClosed = std::move(onClosed);
  open_[handle] = std::move(channel);
  return handle;
}

RfcommChannels::Channel* RfcommChannels::Find(PortHandle port, bool live) {
  auto it = open_.find(port);
  if (it == open_.end()) {
    lastError_ = EBADF;
    return nullptr;
  }
  // CloseHandle passes live = false, since a channel that hung up must still be removable.
  if (live && it->second.fd < 0) {
    // The keep-alive after a lost link tells the user the link's own reason (ECONNRESET).
    lastError_ = it->second.hangUpError != 0 ? it->second.hangUpError : EIO;
    return nullptr;
  }
  return &it->second;
}

void RfcommChannels::Release(Channel& channel) {
  if (channel.fd < 0) return;
  ::shutdown(channel.fd, SHUT_RDWR);
  ::close(channel.fd);
  // Cleared before the callback runs: a later Release of this channel returns at the top, so
  // onClosed is told once.
  channel.fd = -1;
  if (channel.onClosed) channel.onClosed(channel.address, channel.heard);
}

bool RfcommChannels::HungUp(Channel& channel, int error) {
  channel.hangUpError = error;
  Release(channel);
  return Fail(error);
}

bool RfcommChannels::GetCommState(PortHandle port, Dcb& dcb) {
  Channel* c = Find(port, true);
  if (c == nullptr) return false;
  dcb = c->dcb;
  return true;
}

bool RfcommChannels::SetCommState(PortHandle port, const Dcb& dcb) {
  Channel* c = Find(port, true);
  if (c == nullptr) return false;
  c->dcb = dcb;
  return true;
}

bool RfcommChannels::GetCommTimeouts(PortHandle port, CommTimeouts& timeouts) {
  Channel* c = Find(port, true);
  if (c == nullptr) return false;
  timeouts = c->timeouts;
  return true;
}

bool RfcommChannels::SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  Channel* c = Find(port, true);
  if (c == nullptr) return false;
  c->timeouts = timeouts;
  return true;
}

bool RfcommChannels::ReadFile(PortHandle port, std::uint8_t& byte, std::uint32_t& bytesRead) {
  bytesRead = 0;
  Channel* c = Find(port, true);
  if (c == nullptr) return false;
  const CommTimeouts& t = c->timeouts;
  std::int64_t timeoutMs = static_cast<std::int64_t>(t.ReadTotalTimeoutMultiplier) +
                           static_cast<std::int64_t>(t.ReadTotalTimeoutConstant);
  // For one byte the multiplier counts once: 10 and 50 give 60 ms. When both are 0, an interval of
  // MAXDWORD means return at once with whatever is there, and any other interval means wait
  // without limit.
  if (timeoutMs == 0) timeoutMs = t.ReadIntervalTimeout == MAXDWORD ? 0 : -1;
  short revents = 0;
  const int r = PollFor(c->fd, POLLIN, timeoutMs, revents);
  if (r < 0) return Fail(errno);
  // A time-out is a success with bytesRead 0, which is how callers tell it from a lost link.
  if (r == 0) return true;
  std::uint8_t got = 0;
  // poll() also wakes for a hang-up or an error, so recv() decides: one byte, 0 for end of stream,
  // or an errno.
  const ssize_t n = ::recv(c->fd, &got, 1, MSG_DONTWAIT);
  if (n == 1) {
    c->heard = true;
    byte = got;
    bytesRead = 1;
    return true;
  }
  if (n == 0) return HungUp(*c, ECONNRESET);
  if (errno == EAGAIN || errno == EINTR) return true;
  return HungUp(*c, errno);
}

int RfcommChannels::Descriptor(PortHandle port) const {
  auto it = open_.find(port);
  return it == open_.end() ? -1 : it->second.fd;
}

bool RfcommChannels::WriteFile(PortHandle port, std::uint8_t byte, std::uint32_t& bytesWritten) {
  bytesWritten = 0;
  Channel* c = Find(port, true);
  if (c == nullptr) return false;
  const CommTimeouts& t = c->timeouts;
  std::int64_t timeoutMs = static_cast<std::int64_t>(t.WriteTotalTimeoutMultiplier) +
                           static_cast<std::int64_t>(t.WriteTotalTimeoutConstant);
  if (timeoutMs == 0) timeoutMs = -1;
  for (;;) {
    const ssize_t n = ::send(c->fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == 1) {
      bytesWritten = 1;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return HungUp(*c, errno);
    // The link's send queue is full: wait for room, within the write time-out. One that runs
    // out is no failure: nothing was sent, and the caller decides how long to try.
    short revents = 0;
    const int r = PollFor(c->fd, POLLOUT, timeoutMs, revents);
    if (r < 0) return Fail(errno);
    if (r == 0) return true;
    // Woken without room to write means the link has failed; going round again could spin, as
    // poll() would keep returning at once.
    if (!(revents & POLLOUT)) return HungUp(*c, SocketError(c->fd));
  }
}

bool RfcommChannels::CloseHandle(PortHandle port) {
  Channel* c = Find(port, false);
  if (c == nullptr) return false;
  // Taken out of the map before Release, so onClosed already finds the handle gone. After a
  // hang-up fd is -1 and Release does nothing more.
  Channel channel = std::move(*c);
  open_.erase(port);
  Release(channel);
  return true;
}

int RfcommChannels::SocketOf(const std::string& address) const {
  for (const auto& [handle, c] : open_) {
    if (c.address == address && c.fd >= 0) return c.fd;
  }
  return -1;
}

void RfcommChannels::HangUp(const std::string& address) {
  const int fd = SocketOf(address);
  // Only shut down, not closed: the descriptor stays valid for a loop that watches it, and the
  // ReadFile that then gets 0 from recv() does the closing and calls onClosed.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tolvane
