// What the user is told about the link, on the sim platform: each change of status once,
// nothing per retry, and a readable line whatever the system's text holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "supervisor/engine.h"

namespace tolvane {
namespace {

// Virtual time is counted in microseconds, so this is one second of it.
constexpr std::uint64_t kSecond = 1'000'000;

const OsError kDenied{OsErrorKind::AccessDenied, 13, "Permission denied"};
// The same kind, Pending, covers two situations: with code 0 and no text the link is still being
// made and reads "connecting to", while with a reason like this one it reads "is not connected
// yet".
const OsError kHungUp{OsErrorKind::Pending, 7, "the scanner hung up"};

// An engine on simulated devices that keeps the text of each status it reports. The engine is
// declared last so that it is destroyed first, while the line, timers and keyboard it was given
// still exist.
struct Rig {
  Rig() {
    Engine::Hooks hooks;
    hooks.statusChanged = [this](const ConnectionStatus& s) { lines.push_back(StatusLine(s)); };
    engine = std::make_unique<Engine>(line, &line, keyboard, timers, hooks);
    // Selecting and starting report nothing by themselves; the first line comes with a later timer
    // tick. That is why the case that selects port 0 at second 0 expects no "waiting for COM5"
    // before "no port selected".
    engine->SelectPort(5);
    engine->Start();
  }
  // Takes a point in virtual time, not a duration: 2.5 means run until 2,500,000 microseconds.
  void RunUntilS(double s) { timers.RunUntil(static_cast<std::uint64_t>(s * kSecond), *engine); }

  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  sim::RecorderKeyboard keyboard{clock};
  std::vector<std::string> lines;
  std::unique_ptr<Engine> engine;
};

// Steps have to be listed in time order, since the clock is run forward to each one before it
// acts. Steps with the same time act in the order listed.
struct Step {
  double atS;  // what the world does at this moment
  std::function<void(Rig&)> act;
};

TEST(ConnectionStatus, EachChangeIsReportedOnce) {
  const std::string dev = "/dev/sim/COM5";
  struct Case {
    const char* what;
    std::vector<Step> steps;
    double untilS;
    // The complete list, so a line repeated by a retry fails the case just as a missing one does.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing selected", {{0, [](Rig& r) { r.engine->SelectPort(0); }}}, 5, {"no port selected"}},
      {"absent", {}, 5, {"waiting for COM5"}},
      {"present, permission denied, retried every second",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetOpenError("COM5", kDenied);
           // The fix is joined to the reason as a sentence of its own, with full stops added;
           // without a fix the line ends at the reason, with no full stop.
           r.line.SetOpenErrorFix("Join the group dialout");
         }}},
       6,
       {"COM5 (" + dev + ") cannot be opened: Permission denied. Join the group dialout."}},
      {"present, held by another program",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetHeldByOther("COM5", true);
         }}},
       4,
       {"COM5 (" + dev + ") cannot be opened: Device or resource busy"}},
      {"an OS text that is not UTF-8 and a device name with a stray byte",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetDevice("COM5", "/dev/tty\xff");
           // The lead byte \xc3 needs a continuation byte and "(" is not one, so the lead alone is
           // replaced by U+FFFD and the bracket survives.
           r.line.SetOpenError("COM5", {OsErrorKind::Other, 5, "E/A-Fehler \xc3("});
         }}},
       3,
       {"COM5 (/dev/tty\xef\xbf\xbd) cannot be opened: E/A-Fehler \xef\xbf\xbd("}},
      {"connected",
       {{0, [](Rig& r) { r.line.Appear("COM5"); }}},
       5,
       {"connected to COM5 (" + dev + ")"}},
      {"unplugged: lost, and lost it stays while the port is away",
       {{0, [](Rig& r) { r.line.Appear("COM5"); }},
        {0, [](Rig& r) { r.line.Vanish("COM5", 2500 * 1000); }}},
       8,
       {"connected to COM5 (" + dev + ")", "lost the link to COM5 (" + dev + ")"}},
      {"keep-alive refused: lost with the reason, then connected again",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           // The port stays present, so the failed write costs the link but a later attempt opens
           // it again: three changes, three lines.
           r.line.FailNext(sim::SerialOp::WriteFile, 1, 1);
         }}},
       5,
       {"connected to COM5 (" + dev + ")",
        "lost the link to COM5 (" + dev + "): Input/output error",
        "connected to COM5 (" + dev + ")"}},
      {"refused until the user is let in",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetOpenError("COM5", kDenied);
         }},
        {3.5, [](Rig& r) { r.line.SetOpenError("COM5", {}); }}},
       7,
       {"COM5 (" + dev + ") cannot be opened: Permission denied",
        "connected to COM5 (" + dev + ")"}},
      {"a Bluetooth link being made: connecting, said once, not a refusal",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetOpenError("COM5", {OsErrorKind::Pending, 0, ""});
         }},
        {3.5, [](Rig& r) { r.line.SetOpenError("COM5", {}); }}},
       7,
       {"connecting to COM5 (" + dev + ")", "connected to COM5 (" + dev + ")"}},
      {"a scanner that does not answer: its reason and fix once, whatever the retries",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetOpenError("COM5", {OsErrorKind::Pending, 0, ""});
           // Set from the start, yet the "connecting" line does not show it: the fix waits until
           // there is a reason to go with it.
           r.line.SetOpenErrorFix("switch it on");
         }},
        {1.5,
         [](Rig& r) {
           r.line.SetOpenError(
               "COM5", {OsErrorKind::Pending, 7, "the scanner is off, asleep or out of range"});
         }}},
       30,
       {"connecting to COM5 (" + dev + ")",
        "COM5 (" + dev +
            ") is not connected yet: the scanner is off, asleep or out of range. "
            "switch it on."}},
      {"a link that falls as it is made, again and again: no line per call",
       {{0,
         [](Rig& r) {
           r.line.Appear("COM5");
           r.line.SetOpenError("COM5", kHungUp);
         }},
        {2.5,
         [](Rig& r) {
           r.line.SetOpenError("COM5", {});
           // The open at second 3 succeeds but its first write fails, and neither "connected" nor
           // "lost" may be told for it. The hang-ups that follow repeat the status already told,
           // so the next line comes only with the lasting link after 5.5 s.
           r.line.FailNext(sim::SerialOp::WriteFile);
         }},
        {3.5, [](Rig& r) { r.line.SetOpenError("COM5", kHungUp); }},
        {5.5, [](Rig& r) { r.line.SetOpenError("COM5", {}); }}},
       7,
       {"COM5 (" + dev + ") is not connected yet: the scanner hung up",
        "connected to COM5 (" + dev + ")"}},
      {"absent for a reason the back-end knows, then back",
       {{0,
         [](Rig& r) {
           r.line.SetAbsentReason("COM5", {OsErrorKind::NotFound, 2, "Bluetooth is off"});
           // Despite its name, the fix is also shown for a port that is absent, behind the reason
           // for its absence.
           r.line.SetOpenErrorFix("switch Bluetooth on");
         }},
        {2.5, [](Rig& r) { r.line.Appear("COM5"); }}},
       5,
       {"waiting for COM5: Bluetooth is off. switch Bluetooth on.",
        "connected to COM5 (" + dev + ")"}},
      {"another port chosen while waiting",
       {{2.5, [](Rig& r) { r.engine->SelectPort(7); }}},
       5,
       {"waiting for COM5", "waiting for COM7"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    for (const Step& step : c.steps) {
      // Time runs up to the step before it acts, so a step at 0 sets the scene ahead of the first
      // attempt at second 1.
      rig.RunUntilS(step.atS);
      step.act(rig);
    }
    rig.RunUntilS(c.untilS);
    EXPECT_EQ(rig.lines, c.lines) << c.what;
  }
}

// Port watch ticks pass between the choices and must add no entry. Choosing no port is passed on
// as an empty name, not left out.
TEST(ConnectionStatus, ThePlatformIsToldOfEachChoiceOnce) {
  Rig rig;
  rig.RunUntilS(3.5);
  rig.engine->SelectPort(0);
  rig.RunUntilS(5.5);
  rig.engine->SelectPort(250);
  rig.RunUntilS(7.5);
  EXPECT_EQ(rig.line.Choices(), (std::vector<std::string>{"//./COM5", "", "//./COM250"}));
}

// The state picks the title, while a reason with a fix makes the status worth notifying:
// Connecting is not fixable until both are filled in, and Waiting with both is.
TEST(ConnectionStatus, BluetoothReasonsAreWorthANotification) {
  ConnectionStatus s{LinkState::Connecting, 250, "Gun (00:AA:BB:CC:DD:EE)", {}, {}};
  EXPECT_FALSE(IsFixable(s));  // a first attempt is news, not a problem
  s.reason = {OsErrorKind::Pending, 7, "the scanner is off, asleep or out of range"};
  s.fix = "switch it on";
  EXPECT_TRUE(IsFixable(s));
  EXPECT_EQ(NotificationTitle(s), "COM250 is not connected");
  s.state = LinkState::Refused;
  s.reason = kDenied;
  EXPECT_EQ(NotificationTitle(s), "COM250 cannot be opened");
  EXPECT_TRUE(IsFixable({LinkState::Waiting,
                         250,
                         {},
                         {OsErrorKind::NotFound, 2, "Bluetooth is off"},
                         "switch Bluetooth on"}));
}

TEST(ConnectionStatus, AFlappingPortGivesOneLinePerChange) {
  Rig rig;
  // Present for 1.5 s, away for 1.5 s, four times over.
  for (int i = 0; i < 4; ++i) {
    // Times are absolute and scheduled ahead: for i = 3 the port appears at 9 s and vanishes at
    // 10.5 s. Each stay of 1.5 s is long enough for an attempt to find the port.
    rig.line.Appear("COM5", static_cast<std::uint64_t>(i) * 3 * kSecond);
    rig.line.Vanish("COM5", static_cast<std::uint64_t>(i) * 3 * kSecond + kSecond * 3 / 2);
  }
  rig.RunUntilS(14);
  std::vector<std::string> expected;
  // No "waiting for COM5" is expected between the stays, because a lost link stays lost until the
  // port is back.
  for (int i = 0; i < 4; ++i) {
    expected.push_back("connected to COM5 (/dev/sim/COM5)");
    expected.push_back("lost the link to COM5 (/dev/sim/COM5)");
  }
  EXPECT_EQ(rig.lines, expected);
}

TEST(ConnectionStatus, TheFixIsAskedForOncePerChange) {
  Rig rig;
  rig.line.Appear("COM5");
  rig.line.SetOpenError("COM5", kDenied);
  rig.RunUntilS(30);
  // One attempt per second for 30 seconds, against a single request for the fix: the request
  // follows the change of status, not the attempt.
  EXPECT_EQ(rig.line.CallCount(sim::SerialOp::CreateFile), 30);
  EXPECT_EQ(rig.line.FixRequests(), 1);
}

TEST(ConnectionStatus, TipFitsTheRecordWithoutSplittingACharacter) {
  ConnectionStatus s;
  s.state = LinkState::Refused;
  s.port = 5;
  s.device = "/dev/serial/by-id/" + std::string(200, 'x');
  s.reason = kDenied;
  const std::string tip = StatusTip(s, 127);
  EXPECT_LE(tip.size(), 127u);
  // rfind with position 0 tests for a prefix, so shortening must leave the title and the start of
  // the device path in place.
  EXPECT_EQ(tip.rfind("Tolvane\nCOM5 (/dev/serial/by-id/", 0), 0u);
  s.device = "/dev/" + std::string(118, 'x') + "\xc3\xa9\xc3\xa9";  // é at bytes 126..129
  const std::string cut = StatusTip(s, 127);
  EXPECT_EQ(cut, ValidUtf8(cut));
  EXPECT_EQ(StatusTip({LinkState::Waiting, 5, {}, {}, {}}), "Tolvane\nwaiting for COM5");
}

}  // namespace
}  // namespace tolvane
