// What the scenarios cannot show well: the exact texts handed to the emitter at the edges
// of the gathering buffer, and a platform that refuses the receive timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "supervisor/connection_supervisor.h"

namespace tolvane {
namespace {

// Stands in for the program's timer dispatch: the two write timers go to the writer, any other id
// to the supervisor. It holds references, so both must outlive it.
class Sink : public TimerSink {
 public:
  Sink(ConnectionSupervisor& s, SerialWriter& w) : s_(s), w_(w) {}
  void OnTimer(unsigned id) override {
    if (id == TIMER_WRITE || id == TIMER_WRITE_DEADLINE) {
      w_.OnTimer(id);
    } else {
      s_.OnTimer(id);
    }
  }

 private:
  ConnectionSupervisor& s_;
  SerialWriter& w_;
};

// A supervisor on COM5 whose emitter only records the texts it is given.
struct Rig {
  // The port watch tick is what makes the supervisor open the port, so without this timer nothing
  // would happen in a test.
  Rig() {
    line.Appear("COM5");
    settings.comName = "COM5";
    timers.SetTimer(TIMER_PORT_WATCH, PORT_WATCH_PERIOD_MS);
  }
  // Takes a duration from now in milliseconds; the clock counts microseconds.
  void RunMs(std::uint64_t ms) { timers.RunUntil(clock.NowUs() + ms * 1000, sink); }

  // Members are built in this order and later ones take references to earlier ones, so the order
  // must be kept.
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  ScannerSettings settings;
  CBlueSerialCom serial{line, &line};
  SerialWriter writer{serial, timers, nullptr};
  std::vector<std::string> typed;
  int hides = 0;
  ConnectionSupervisor supervisor{
      serial, writer, timers, settings,
      ConnectionSupervisor::Hooks{[] { return 5; },
                                  [this](const char* text) { typed.emplace_back(text); },
                                  [this] { ++hides; },
                                  {}}};
  Sink sink{supervisor, writer};
};

// Digits repeat by position, so a byte lost or moved within a long text shows up in the
// comparison.
std::string Digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

TEST(SupervisorGathering, TextsHandedToTheEmitter) {
  struct Piece {
    std::string bytes;
    std::uint64_t gapUs;  // between bytes; pieces are 500 ms apart
  };
  struct Case {
    const char* what;
    // 1 removes the terminator from the text; 0 keeps it, and it then counts towards the 8192
    // characters.
    std::uint8_t cutterm;
    std::vector<Piece> pieces;
    std::vector<std::string> typed;
  };
  const std::string d8192 = Digits(8192);
  // The limit applies to the text as handed over: 8191 plus a kept terminator is 8192 and fits,
  // 8192 plus one is 8193 and is dropped. A pause does not end a barcode, so "ABCDEFGH" and "x\r"
  // make one text. A lone cut terminator hands over one empty text, which is not the same as none.
  const Case cases[] = {
      {"a long piece then a short one: no stale bytes",
       1,
       {{"ABCDEFGH", 0}, {"x\r", 0}},
       {"ABCDEFGHx"}},
      {"NUL bytes are left out, nothing behind them lost",
       1,
       {{std::string("A\0B\0\0C\r", 7), 0}},
       {"ABC"}},
      {"exactly 8192 characters", 1, {{d8192 + "\r", 1000}}, {d8192}},
      {"8192 characters and a kept terminator are one too many", 0, {{d8192 + "\r", 1000}}, {}},
      {"8191 characters and a kept terminator fit",
       0,
       {{d8192.substr(0, 8191) + "\r", 1000}},
       {d8192.substr(0, 8191) + "\r"}},
      {"8193 characters are dropped to the terminator, the next barcode is typed",
       1,
       {{d8192 + "x\r", 1000}, {"after\r", 0}},
       {"after"}},
      {"an overlong run spanning many reads is skipped as a whole",
       1,
       {{Digits(9000), 1000}, {"more", 0}, {"end\r", 0}, {"next\r", 0}},
       {"next"}},
      {"the terminator alone, cut", 1, {{"\r", 0}}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.settings.cutterm = c.cutterm;
    rig.RunMs(1100);
    ASSERT_EQ(rig.serial.m_bOpen, 1);
    std::uint64_t at = rig.clock.NowUs();
    for (const auto& p : c.pieces) {
      rig.line.Arrive("COM5", at, p.bytes, p.gapUs);
      // The next piece starts 500 ms after this one's sending time: 8193 bytes at 1000 us take
      // 8.193 s, so it starts 8.693 s later.
      at += p.bytes.size() * p.gapUs + 500'000;
    }
    rig.RunMs((at - rig.clock.NowUs()) / 1000 + 2000);
    EXPECT_EQ(rig.typed, c.typed);
    EXPECT_TRUE(rig.supervisor.BuffersClear());
    // Dropping an overlong barcode must not cost the link.
    EXPECT_EQ(rig.serial.m_bOpen, 1);
  }
}

TEST(SupervisorTimers, RefusedReceiveTimerGivesThePortBack) {
  Rig rig;
  // Set after the rig has started the port watch, so that timer keeps ticking and only later
  // requests are refused.
  rig.timers.FailSetTimer(true);
  rig.RunMs(3500);
  EXPECT_EQ(rig.serial.m_bOpen, 0);
  EXPECT_EQ(rig.line.OpenHandleCount(), 0);
  EXPECT_TRUE(rig.line.Writes().empty()) << "no keep-alive on a port nobody reads";
  EXPECT_EQ(rig.line.CallCount(sim::SerialOp::CreateFile), 3) << "retried every tick";
  rig.timers.FailSetTimer(false);
  // One more tick is enough to recover, with no restart.
  rig.RunMs(1000);
  EXPECT_EQ(rig.serial.m_bOpen, 1);
  EXPECT_TRUE(rig.timers.IsRunning(TIMER_RECEIVE));
}

TEST(SupervisorTimers, AutoHideRunsOnceAndOtherIdsDoNothing) {
  Rig rig;
  // A timer repeats until it is stopped, as the port watch does, so the supervisor has to stop
  // this one itself for the window to be hidden once.
  rig.timers.SetTimer(TIMER_AUTO_HIDE, AUTO_HIDE_DELAY_MS);
  rig.RunMs(10);
  EXPECT_EQ(rig.hides, 1);
  EXPECT_FALSE(rig.timers.IsRunning(TIMER_AUTO_HIDE));
  // Called directly on the supervisor, past the sink's routing. The single open counted below
  // shows that these ids start no extra attempt.
  for (unsigned id : {0u, 100u, 104u, 1025u}) rig.supervisor.OnTimer(id);
  rig.RunMs(3000);
  EXPECT_EQ(rig.hides, 1);
  EXPECT_EQ(rig.line.CallCount(sim::SerialOp::CreateFile), 1);
}

}  // namespace
}  // namespace tolvane
