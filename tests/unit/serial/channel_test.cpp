// The channel's open, write and read contract on the scripted line, including how long each
// call takes in virtual time.
#include <gtest/gtest.h>

#include "platform/sim/sim_serial.h"
#include "serial/blue_serial_com.h"

namespace tolvane {
namespace {

using sim::SerialOp;

// Every test starts with its own clock, line and channel, and with COM5 plugged in but not yet
// opened. Members are built in declaration order, so the clock must stay above the line and the
// line above the channel. The channel gets the same simulated line twice, by reference and by
// address.
class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() { line.Appear("COM5"); }
  std::uint64_t Elapsed(std::uint64_t since) const { return clock.NowUs() - since; }

  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  CBlueSerialCom com{line, &line};
};

TEST_F(ChannelTest, OpenAppliesLineAndTimeoutSettings) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  EXPECT_EQ(com.m_bOpen, 1);
  // Win32 opens ports numbered above 9 only through the device prefix, so one path form serves
  // every port.
  EXPECT_EQ(line.LastOpenedPath(), "//./COM5");
  const Dcb& d = line.LastDcb();
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  EXPECT_TRUE(d.fBinary);
  EXPECT_FALSE(d.fParity || d.fOutxCtsFlow || d.fOutxDsrFlow || d.fOutX || d.fInX || d.fNull);
  EXPECT_EQ(d.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(d.fRtsControl, RTS_CONTROL_DISABLE);
  EXPECT_TRUE(d.fAbortOnError);
  const CommTimeouts& t = line.LastTimeouts();
  // Win32 limits a read to multiplier times bytes requested plus constant: a one-byte read waits
  // at most 100 * 1 + 0 = 100 ms. The zeros for the interval and for writing set no limit on gaps
  // between bytes or on writes.
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST_F(ChannelTest, FailedOpenLeavesNothingOpen) {
  struct Case {
    const char* what;
    SerialOp failing;
    bool portHeld;
    const char* port;
  };
  // The first two rows fail before a handle exists. The other four fail after CreateFile has
  // succeeded, each at a different later step of Open.
  const Case cases[] = {
      {"missing port", SerialOp::CreateFile, false, "COM9"},
      {"held by another program", SerialOp::CreateFile, true, "COM5"},
      {"driver rejects reading the line", SerialOp::GetCommState, false, "COM5"},
      {"driver rejects the line", SerialOp::SetCommState, false, "COM5"},
      {"driver rejects reading time-outs", SerialOp::GetCommTimeouts, false, "COM5"},
      {"driver rejects time-outs", SerialOp::SetCommTimeouts, false, "COM5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::VirtualClock clk;
    sim::SimSerial l{clk};
    l.Appear("COM5");
    l.SetHeldByOther("COM5", c.portHeld);
    // COM9 never appeared and a held COM5 refuses by itself, so only the four driver rows need a
    // scripted failure.
    if (!c.portHeld && std::string(c.port) == "COM5") l.FailNext(c.failing);
    CBlueSerialCom channel{l, &l};
    EXPECT_EQ(channel.Open(c.port, 9600, 100), 0);
    EXPECT_EQ(channel.m_bOpen, 0);
    EXPECT_EQ(l.OpenHandleCount(), 0);
    const bool obtained = !c.portHeld && std::string(c.port) == "COM5";
    // Open has to release the handle it obtained when a later step fails, hence 1 for the driver
    // rows. For the first two there is no handle to close, hence 0.
    EXPECT_EQ(l.CallCount(SerialOp::CloseHandle), obtained ? 1 : 0) << "closed exactly once";
    std::uint8_t b = 't';
    const auto before = clk.NowUs();
    EXPECT_FALSE(channel.WriteBytes(&b, 1));
    EXPECT_EQ(clk.NowUs(), before) << "a failed write does not pause";
    l.SetHeldByOther("COM5", false);
    EXPECT_EQ(channel.Open("COM5", 9600, 100), 1) << "a later open succeeds";
  }
}

TEST_F(ChannelTest, WriteBytesPausesAfterEachWrittenByteOnly) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  const std::uint8_t bytes[] = {'a', 'b', 'c'};

  auto t0 = clock.NowUs();
  // A zero-length write succeeds without reaching the device, so it costs no pause.
  EXPECT_TRUE(com.WriteBytes(bytes, 0));
  EXPECT_EQ(Elapsed(t0), 0u);
  EXPECT_TRUE(line.Writes().empty());

  t0 = clock.NowUs();
  EXPECT_TRUE(com.WriteBytes(bytes, 1));
  // One written byte costs a 20 ms pause, counted even when no other byte follows it.
  EXPECT_EQ(Elapsed(t0), 20000u);
  ASSERT_EQ(line.Writes().size(), 1u);
  EXPECT_EQ(com.m_dwWritten, 1u);

  // Second byte fails: the first is written and paused after, nothing follows the failure.
  line.FailNext(SerialOp::WriteFile, 1, 1);
  const int callsBefore = line.CallCount(SerialOp::WriteFile);
  t0 = clock.NowUs();
  EXPECT_FALSE(com.WriteBytes(bytes, 3));
  // Two calls are the attempts at 'a' and 'b'; 'c' is never tried. Writes() grows only from 1 to 2
  // because the failed 'b' is not recorded.
  EXPECT_EQ(line.CallCount(SerialOp::WriteFile), callsBefore + 2);
  EXPECT_EQ(line.Writes().size(), 2u);
  EXPECT_EQ(Elapsed(t0), 20000u);
  // The count belongs to the last attempt, here the failed 'b', and is no total: 'a' did go out.
  EXPECT_EQ(com.m_dwWritten, 0u);
}

TEST_F(ChannelTest, ReadsTakeTheTimeoutWhenIdleAndDeliverNul) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  std::uint8_t buf[256] = {};
  auto t0 = clock.NowUs();
  EXPECT_EQ(com.ReadFrame(buf, 254, 0, 0, 0), FRAME_NOTHING);
  EXPECT_EQ(Elapsed(t0), 100000u) << "an idle line costs one read time-out";

  // The length argument is needed because a plain literal would end at the NUL and script no byte
  // at all.
  line.Arrive("COM5", clock.NowUs() + 5000, std::string("\0", 1));
  EXPECT_EQ(com.ReadFrame(buf, 254, 0, 0, 0), FRAME_COMPLETE) << "NUL is the terminator 0";
  EXPECT_EQ(buf[0], 0) << "terminator stored, count 1";
}

TEST_F(ChannelTest, CloseThenReopenAndVanishedPortFailsIo) {
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);
  com.Close();
  EXPECT_EQ(com.m_bOpen, 0);
  EXPECT_EQ(line.OpenHandleCount(), 0);
  ASSERT_EQ(com.Open("COM5", 9600, 100), 1);

  line.Vanish("COM5", clock.NowUs() + 1000);
  std::uint8_t b = 't';
  // The port vanishes 1 ms from now, so 2 ms puts the write safely after that moment.
  clock.AdvanceMs(2);
  EXPECT_FALSE(com.WriteBytes(&b, 1));
  std::uint8_t buf[256] = {};
  auto t0 = clock.NowUs();
  // A failed read returns the same result as an idle line. Only the time tells them apart: 0 here,
  // against 100000 us for an idle wait.
  EXPECT_EQ(com.ReadFrame(buf, 254, 13, 0, 0), FRAME_NOTHING);
  EXPECT_EQ(Elapsed(t0), 0u) << "a gone device fails at once";
  EXPECT_EQ(com.m_bOpen, 1) << "failed I/O never closes by itself";
}

}  // namespace
}  // namespace tolvane
