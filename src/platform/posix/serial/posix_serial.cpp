#include "platform/posix/serial/posix_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/posix/serial/tty_device.h"

namespace tolvane {
namespace {

struct BaudRate {
  std::uint32_t rate;
  speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOf(std::uint32_t rate, speed_t& code) {
  for (const auto& b : kBaudRates) {
    if (b.rate == rate) {
      code = b.code;
      return true;
    }
  }
  return false;
}

std::uint32_t RateOf(speed_t code) {
  for (const auto& b : kBaudRates) {
    if (b.code == code) return b.rate;
  }
  return 0;
}

std::int64_t NowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` on fd for at most timeoutMs (< 0: no limit), retrying after signals
// with what remains. The poll result: > 0 with revents filled, 0 on time-out, < 0 on error.
int PollFor(int fd, short events, std::int64_t timeoutMs, short& revents) {
  const std::int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::int64_t left = deadline - NowMs();
      wait = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    revents = p.revents;
    return r;
  }
}

// Gives a modem line the level asked for; a device without modem lines (pty) is fine.
bool SetModemLine(int fd, int line, bool raised) {
  if (::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

bool ReadErrorCounters(int fd, std::uint64_t& total) {
  serial_icounter_struct c{};
  if (::ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  total = static_cast<std::uint64_t>(c.frame) + static_cast<std::uint64_t>(c.parity) +
          static_cast<std::uint64_t>(c.overrun) + static_cast<std::uint64_t>(c.brk) +
          static_cast<std::uint64_t>(c.buf_overrun);
  return true;
}

constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

// The errors of a tty whose device is gone for good (unplugged, pty master closed), as
// opposed to one call that went wrong.
bool IsHangUp(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

PosixSerial::PosixSerial(PortMap& ports) : ports_(ports) {}

PosixSerial::~PosixSerial() {
  while (!open_.empty()) CloseHandle(open_.begin()->first);
}

bool PosixSerial::Fail(int error) {
  lastError_ = error;
  return false;
}

PosixSerial::OpenPort* PosixSerial::Find(PortHandle port) {
  auto it = open_.find(port);
  if (it == open_.end()) {
    lastError_ = EBADF;
    return nullptr;
  }
  return &it->second;
}

PosixSerial::OpenPort* PosixSerial::FindLive(PortHandle port) {
  OpenPort* found = Find(port);
  if (found != nullptr && found->fd < 0) {
    lastError_ = EIO;
    return nullptr;
  }
  return found;
}

bool PosixSerial::HungUp(OpenPort& port, int error) {
  ReleaseDevice(port.fd);
  port.fd = -1;
  return Fail(error);
}

bool PosixSerial::ReleaseDevice(int fd) {
  // The exclusive flag lives on the tty, not on our descriptor: a pty slave whose master
  // stays open keeps it after we close, and would refuse our own next open.
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  // Output still queued for a device that no longer drains it must not hold up the close.
  ::tcflush(fd, TCOFLUSH);
  return ::close(fd) == 0 || errno == EINTR;
}

PortHandle PosixSerial::CreateFile(const std::string& devicePath) {
  const std::string device = ports_.Resolve(devicePath);
  if (device.empty()) {
    lastError_ = ENOENT;
    return INVALID_PORT_HANDLE;
  }
  // Non-blocking so that neither the open (carrier wait) nor any later read can hang;
  // every wait goes through poll() with its own limit. Only a tty is opened at all: a pin
  // may have been changed to lead elsewhere since the map listed it.
  const int fd = OpenTtyOnly(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, ports_.SysRoot());
  if (fd < 0) {
    lastError_ = errno;
    return INVALID_PORT_HANDLE;
  }
  int error = 0;
  if (!::isatty(fd)) {
    error = ENOTTY;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? EBUSY : errno;
  } else if (::ioctl(fd, TIOCEXCL) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    lastError_ = error;
    return INVALID_PORT_HANDLE;
  }
  // Handles are never reused, so a handle whose device was let go at a hang-up cannot
  // reach a later port that the system gave the same descriptor number.
  const PortHandle handle = nextHandle_++;
  OpenPort port;
  port.fd = fd;
  open_[handle] = port;
  return handle;
}

bool PosixSerial::GetCommState(PortHandle handle, Dcb& dcb) {
  OpenPort* port = FindLive(handle);
  if (port == nullptr) return false;
  termios t;
  if (::tcgetattr(port->fd, &t) != 0) return Fail(errno);
  dcb = port->dcb;
  dcb.BaudRate = RateOf(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  if (!(t.c_cflag & PARENB)) {
    dcb.Parity = 0;
  } else if (t.c_cflag & CMSPAR) {
    dcb.Parity = (t.c_cflag & PARODD) ? 3 : 4;
  } else {
    dcb.Parity = (t.c_cflag & PARODD) ? 1 : 2;
  }
  dcb.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  dcb.fBinary = true;
  dcb.fParity = (t.c_iflag & INPCK) != 0;
  dcb.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
  dcb.fOutX = (t.c_iflag & IXON) != 0;
  dcb.fInX = (t.c_iflag & IXOFF) != 0;
  dcb.fNull = false;  // raw mode never discards NUL bytes
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  int lines = 0;
  if (::ioctl(port->fd, TIOCMGET, &lines) == 0) {
    dcb.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  }
  return true;
}

bool PosixSerial::SetCommState(PortHandle handle, const Dcb& dcb) {
  OpenPort* port = FindLive(handle);
  if (port == nullptr) return false;
  termios before;
  if (::tcgetattr(port->fd, &before) != 0) return Fail(errno);
  termios t = before;
  speed_t speed;
  if (!SpeedOf(dcb.BaudRate, speed)) return Fail(EINVAL);
  tcflag_t size;
  switch (dcb.ByteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return Fail(EINVAL);
  }
  tcflag_t parity;
  switch (dcb.Parity) {
    case 0:
      parity = 0;
      break;
    case 1:
      parity = PARENB | PARODD;
      break;
    case 2:
      parity = PARENB;
      break;
    case 3:
      parity = PARENB | CMSPAR | PARODD;
      break;
    case 4:
      parity = PARENB | CMSPAR;
      break;
    default:
      return Fail(EINVAL);
  }
  tcflag_t stop;
  switch (dcb.StopBits) {
    case 0:
      stop = 0;
      break;
    case 2:
      stop = CSTOPB;
      break;
    default:
      return Fail(EINVAL);  // one and a half stop bits: termios has none
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | parity | stop | CLOCAL | CREAD;
  if (dcb.fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  if (dcb.fParity) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return Fail(errno);
  if (::tcsetattr(port->fd, TCSANOW, &t) != 0) return Fail(errno);
  // tcsetattr succeeds when any part of the request was applied: read back what the driver
  // really holds (a pty, for one, forces 8 data bits and no parity) and refuse the rest.
  termios held;
  if (::tcgetattr(port->fd, &held) != 0) return Fail(errno);
  const tcflag_t lineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  const tcflag_t inputBits = IXON | IXOFF | INPCK;
  if ((held.c_cflag & lineBits) != (t.c_cflag & lineBits) ||
      (held.c_iflag & inputBits) != (t.c_iflag & inputBits) || ::cfgetospeed(&held) != speed ||
      ::cfgetispeed(&held) != speed) {
    ::tcsetattr(port->fd, TCSANOW, &before);
    return Fail(EINVAL);
  }
  if (!SetModemLine(port->fd, TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE) ||
      !SetModemLine(port->fd, TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE)) {
    return Fail(errno);
  }
  port->dcb = dcb;
  ResetLineErrorBaseline(*port);
  return true;
}

bool PosixSerial::GetCommTimeouts(PortHandle handle, CommTimeouts& timeouts) {
  OpenPort* port = FindLive(handle);
  if (port == nullptr) return false;
  timeouts = port->timeouts;
  return true;
}

bool PosixSerial::SetCommTimeouts(PortHandle handle, const CommTimeouts& timeouts) {
  OpenPort* port = FindLive(handle);
  if (port == nullptr) return false;
  port->timeouts = timeouts;
  return true;
}

void PosixSerial::ResetLineErrorBaseline(OpenPort& port) {
  port.lineFailed = false;
  port.hasErrorCounters = ReadErrorCounters(port.fd, port.errorBaseline);
}

bool PosixSerial::LineErrorSeen(OpenPort& port) {
  if (port.lineFailed) return true;
  if (!port.dcb.fAbortOnError || !port.hasErrorCounters) return false;
  std::uint64_t now = 0;
  if (ReadErrorCounters(port.fd, now) && now != port.errorBaseline) port.lineFailed = true;
  return port.lineFailed;
}

int PosixSerial::Descriptor(PortHandle handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? -1 : it->second.fd;
}

bool PosixSerial::ReadFile(PortHandle handle, std::uint8_t& byte, std::uint32_t& bytesRead) {
  bytesRead = 0;
  OpenPort* port = FindLive(handle);
  if (port == nullptr) return false;
  if (LineErrorSeen(*port)) return Fail(EIO);
  const CommTimeouts& t = port->timeouts;
  std::int64_t timeoutMs = static_cast<std::int64_t>(t.ReadTotalTimeoutMultiplier) +
                           static_cast<std::int64_t>(t.ReadTotalTimeoutConstant);
  if (timeoutMs == 0) timeoutMs = t.ReadIntervalTimeout == MAXDWORD ? 0 : -1;
  const std::int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const std::int64_t left = timeoutMs < 0 ? -1 : std::max<std::int64_t>(0, deadline - NowMs());
    short revents = 0;
    const int r = PollFor(port->fd, POLLIN, left, revents);
    if (r < 0) return Fail(errno);
    if (r == 0) return true;  // time-out: success with no byte
    if (revents & POLLIN) {
      if (LineErrorSeen(*port)) return Fail(EIO);
      std::uint8_t got = 0;
      const ssize_t n = ::read(port->fd, &got, 1);
      if (n == 1) {
        byte = got;
        bytesRead = 1;
        return true;
      }
      if (n == 0) return HungUp(*port, EIO);
      if (errno == EAGAIN || errno == EINTR) continue;
      if (IsHangUp(errno)) return HungUp(*port, errno);
      return Fail(errno);
    }
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return HungUp(*port, EIO);
  }
}

bool PosixSerial::WriteFile(PortHandle handle, std::uint8_t byte, std::uint32_t& bytesWritten) {
  bytesWritten = 0;
  OpenPort* port = FindLive(handle);
  if (port == nullptr) return false;
  if (LineErrorSeen(*port)) return Fail(EIO);
  const CommTimeouts& t = port->timeouts;
  std::int64_t timeoutMs = static_cast<std::int64_t>(t.WriteTotalTimeoutMultiplier) +
                           static_cast<std::int64_t>(t.WriteTotalTimeoutConstant);
  if (timeoutMs == 0) timeoutMs = -1;
  const std::int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const ssize_t n = ::write(port->fd, &byte, 1);
    if (n == 1) {
      bytesWritten = 1;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsHangUp(errno)) return HungUp(*port, errno);
    if (n < 0 && errno != EAGAIN) return Fail(errno);
    // The output queue is full: wait until the driver has room, within the write time-out.
    // One that runs out is no failure: nothing was sent, and the caller decides how long to
    // try (a peer that stopped reading must not hold the only thread).
    const std::int64_t left = timeoutMs < 0 ? -1 : deadline - NowMs();
    if (timeoutMs >= 0 && left <= 0) return true;
    short revents = 0;
    const int r = PollFor(port->fd, POLLOUT, left, revents);
    if (r < 0) return Fail(errno);
    if (r == 0) return true;
    if (!(revents & POLLOUT) && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
      return HungUp(*port, EIO);
    }
  }
}

bool PosixSerial::CloseHandle(PortHandle handle) {
  OpenPort* port = Find(handle);
  if (port == nullptr) return false;
  const int fd = port->fd;
  open_.erase(handle);
  if (fd < 0) return true;  // let go already, at the hang-up
  if (!ReleaseDevice(fd)) return Fail(errno);
  return true;
}

// A real wait, for WriteBytes outside the loop only (see the header); a signal does not cut it
// short, so a 9600-baud line's spacing holds.
void PosixSerial::Sleep(std::uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tolvane
