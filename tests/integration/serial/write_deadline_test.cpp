// A far end that stops reading, on the real back-ends: a pty whose master reads nothing and an
// RFCOMM channel whose peer socket reads nothing, until their buffers are full. No write call
// may hold the loop (each returns within its time-out), the writer says once that the link is
// lost, 500 ms after the first byte it could not place, and a timer of the loop ticks on
// meanwhile.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/bluez/rfcomm_channel.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/serial/posix_serial.h"
#include "serial/blue_serial_com.h"
#include "serial/serial_writer.h"
#include "support/real_timers.h"
#include "test_tree.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kTestTick = 1;

// The serial operations of the RFCOMM channel, for the channel object.
class SocketSerial : public SerialApi {
 public:
  explicit SocketSerial(RfcommChannels& c) : c_(c) {}
  PortHandle CreateFile(const std::string&) override { return handle; }
  bool GetCommState(PortHandle p, Dcb& d) override { return c_.GetCommState(p, d); }
  bool SetCommState(PortHandle p, const Dcb& d) override { return c_.SetCommState(p, d); }
  bool GetCommTimeouts(PortHandle p, CommTimeouts& t) override { return c_.GetCommTimeouts(p, t); }
  bool SetCommTimeouts(PortHandle p, const CommTimeouts& t) override {
    return c_.SetCommTimeouts(p, t);
  }
  bool ReadFile(PortHandle p, std::uint8_t& b, std::uint32_t& n) override {
    return c_.ReadFile(p, b, n);
  }
  bool WriteFile(PortHandle p, std::uint8_t b, std::uint32_t& n) override {
    return c_.WriteFile(p, b, n);
  }
  bool CloseHandle(PortHandle p) override { return c_.CloseHandle(p); }
  void Sleep(std::uint32_t) override {}
  PortHandle handle = INVALID_PORT_HANDLE;

 private:
  RfcommChannels& c_;
};

struct Outcome {
  double longestCallMs = 0;
  int losses = 0;
  double lostAfterMs = 0;  // from the first byte not placed
  int testTicks = 0;
};

// Fills the far end's buffer through the channel, then sends through the writer on a real loop
// for 1.5 s.
Outcome Stall(CBlueSerialCom& com) {
  while (com.WriteNow('x') == WriteOutcome::Written) {
  }
  testing::RealTimers timers;
  Outcome out;
  Clock::time_point first;
  SerialWriter writer(com, timers, [&](OsError) {
    ++out.losses;
    out.lostAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
  });
  struct Sink : TimerSink {
    std::function<void(unsigned)> f;
    void OnTimer(unsigned id) override { f(id); }
  } sink;
  sink.f = [&](unsigned id) {
    const auto t0 = Clock::now();
    if (id == kTestTick) {
      ++out.testTicks;
    } else {
      writer.OnTimer(id);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    out.longestCallMs = std::max(out.longestCallMs, ms);
  };
  timers.SetTimer(kTestTick, 10);
  first = Clock::now();
  const auto t0 = Clock::now();
  EXPECT_TRUE(writer.Send('t')) << "a full queue is no failure of its own";
  out.longestCallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  timers.Run(sink, Clock::now() + std::chrono::milliseconds(1500));
  return out;
}

void Check(const Outcome& out) {
  EXPECT_LT(out.longestCallMs, 10.0) << "a write held the loop";
  EXPECT_EQ(out.losses, 1);
  EXPECT_GE(out.lostAfterMs, WRITE_DEADLINE_MS - 1.0);
  EXPECT_LT(out.lostAfterMs, WRITE_DEADLINE_MS + 100.0);
  EXPECT_GE(out.testTicks, 100) << "the loop's other timers stopped";
}

TEST(WriteDeadline, APtyWhoseFarEndStopsReading) {
  testing::TempDir dir;
  testing::PtyPair pty;
  ASSERT_TRUE(dir.ok() && pty.ok());
  ASSERT_TRUE(dir.Link(pty.slave(), "ports/COM5"));
  PortMap map{dir.path()};
  PosixSerial serial{map};
  CBlueSerialCom com{serial, &map};
  ASSERT_EQ(com.Open("COM5", 9600, READ_TIMEOUT_MS), 1);
  Check(Stall(com));
}

TEST(WriteDeadline, AnRfcommSocketWhosePeerStopsReading) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  RfcommChannels channels;
  SocketSerial serial(channels);
  serial.handle = channels.Adopt(fds[0], "00:AA:BB:CC:DD:EE", [](const std::string&, bool) {});
  CBlueSerialCom com{serial};
  ASSERT_EQ(com.Open("COM250", 9600, READ_TIMEOUT_MS), 1);
  Check(Stall(com));
  com.Close();
  ::close(fds[1]);
}

}  // namespace
}  // namespace tolvane
