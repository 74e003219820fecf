// The Windows keyboard's gate through the engine's own wiring, on a fake system: a barcode is
// not typed while another desktop takes input or a window of a higher integrity level is in
// front, nor counted as typed when SendInput refused its keys; the scanner hears 'F' only for
// a barcode whose keys went out, and the user hears each reason once and the count at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_win32_system.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_keyboard.h"
#include "supervisor/engine.h"

namespace tolvane {
namespace {

using fake::sys;
using Lines = std::vector<std::string>;

// Drives the real Win32Keyboard and Engine over a simulated serial line, virtual time and a fake
// Windows whose state is the global fake::sys. A scan arrives as bytes on COM5, the engine asks
// the keyboard's gate, and the outcome is read in three places: key events in sys.events, 'F'
// bytes written to the line, and notices from the typingNotice hook. Since sys outlives each test,
// fake::Reset() has to come before a new Rig or keyboard, and the fault or front window is set
// after it.
constexpr DWORD kHigh = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD kMedium = SECURITY_MANDATORY_MEDIUM_RID;

// A connected engine with feedback switched on. The constructor runs 1.5 s of virtual time so that
// the port is open before the first scan; a barcode sent earlier would test the connection and not
// the gate.
struct Rig {
  Rig() {
    engine.Settings().feedback = 1;
    engine.SelectPort(5);
    line.Appear("COM5", 0);
    engine.Start();
    timers.RunUntil(1'500'000, engine);  // connected
  }
  struct Result {
    bool typed = false;  // any key event reached the system
    int feedback = 0;
  };
  // Sends one barcode with its closing carriage return and runs 1.5 s of virtual time, so typing
  // and feedback are over when the result is read. Only events and writes since the call count,
  // which lets one Rig scan several times.
  Result Scan(const std::string& barcode) {
    sys.events.clear();
    const std::size_t writesBefore = line.Writes().size();
    const std::uint64_t now = clock.NowUs();
    line.Arrive("COM5", now, barcode + "\r", 1000);
    timers.RunUntil(now + 1'500'000, engine);
    Result r;
    // The fake logs waits in the same list as keys, so entries that start with "sleep" do not
    // count as typing.
    for (const std::string& e : sys.events) r.typed |= e.rfind("sleep", 0) != 0;
    // Other bytes may go out on the line as well; only 'F' is counted, so a result of 2 would mean
    // feedback sent twice.
    for (std::size_t i = writesBefore; i < line.Writes().size(); ++i)
      r.feedback += line.Writes()[i].byte == 'F';
    return r;
  }
  // The lines said since the last call.
  Lines Said() { return std::exchange(notices, {}); }

  // Members are built in this order: the line and timers need the clock, and the engine needs all
  // the others. The engine is destroyed first, so notices, which its hook fills, is still there
  // for as long as the engine lives.
  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  Win32Keyboard keyboard{fake::Calls()};
  Lines notices;
  Engine engine{line, &line, keyboard, timers, [this] {
                  Engine::Hooks hooks;
                  hooks.typingNotice = [this](const std::string& l) { notices.push_back(l); };
                  return hooks;
                }()};
};

// Kept apart from Elevated() because the same reason also appears in brackets in the closing
// count.
std::string ElevatedReason(const std::string& window) {
  return "the window in front (" + window +
         ") runs as administrator, and Windows keeps the keys of programs that do not from it; "
         "Tolvane types there only when IT starts Tolvane as administrator on purpose";
}
std::string Elevated(const std::string& window) {
  return "barcodes are not typed: " + ElevatedReason(window);
}
std::string Unreadable(const std::string& window, const std::string& failure) {
  return "barcodes are not typed: the window in front (" + window +
         ") may run as administrator: Tolvane could not read its level (" + failure +
         "), and Windows keeps the keys of programs that do not from it; Tolvane types there "
         "only when IT starts Tolvane as administrator on purpose";
}

TEST(Win32TypingGate, ElevatedWindowRule) {
  const std::string denied = Win32ErrorText(ERROR_ACCESS_DENIED);
  const fake::Process erp{kHigh, L"C:\\ERP\\erp.exe"};
  struct Case {
    const char* name;
    bool front;
    fake::Process process;
    bool typed;
    Lines said;
  };
  // The program itself counts as medium, so equal and lower levels pass. A level that cannot be
  // read closes the gate even when it is really medium, as in "level not read". The name in the
  // notice depends on how far the query got: without an opened process there is only "process
  // 4242", while a failed token still leaves "erp.exe, process 4242".
  const Case cases[] = {
      {"higher", true, erp, false, {Elevated("erp.exe, process 4242")}},
      {"system",
       true,
       {SECURITY_MANDATORY_SYSTEM_RID, L"C:\\ERP\\erp.exe"},
       false,
       {Elevated("erp.exe, process 4242")}},
      {"equal", true, {kMedium}, true, {}},
      {"lower", true, {SECURITY_MANDATORY_LOW_RID}, true, {}},
      {"process not opened",
       true,
       {kHigh, L"C:\\ERP\\erp.exe", ERROR_ACCESS_DENIED},
       false,
       {Unreadable("process 4242", "OpenProcess: " + denied)}},
      {"token not opened",
       true,
       {kHigh, L"C:\\ERP\\erp.exe", 0, ERROR_ACCESS_DENIED},
       false,
       {Unreadable("erp.exe, process 4242", "OpenProcessToken: " + denied)}},
      {"level not read",
       true,
       {kMedium, L"C:\\ERP\\erp.exe", 0, 0, ERROR_ACCESS_DENIED},
       false,
       {Unreadable("erp.exe, process 4242", "GetTokenInformation: " + denied)}},
      {"no window in front", false, erp, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    // With front false no window is set and the case's process goes unused: nothing in front means
    // nothing to block.
    if (c.front) sys.Front(4242, c.process);
    Rig rig;
    const Rig::Result r = rig.Scan("AB1");
    EXPECT_EQ(r.typed, c.typed);
    EXPECT_EQ(r.feedback, c.typed ? 1 : 0) << "'F' only for a barcode typed";
    EXPECT_EQ(rig.Said(), c.said);
    // The failing cases matter most here, as each one leaves the query at a different step with
    // different handles open.
    EXPECT_EQ(sys.openHandles, 0) << "every process, token and desktop handle is closed";
  }
}

TEST(Win32TypingGate, AnElevatedWindowIsSaidOncePerProcessUntilAnotherIsInFront) {
  fake::Reset();
  Rig rig;
  sys.Front(4242, {kHigh, L"C:\\ERP\\erp.exe"});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.Scan("A").typed);
  EXPECT_EQ(rig.Said(), Lines{Elevated("erp.exe, process 4242")});

  sys.Front(5151, {kHigh, L"C:\\POS\\till.exe"});
  EXPECT_FALSE(rig.Scan("A").typed);
  // A new blocking process closes the count of the old one, 3 barcodes, before its own reason is
  // said. There is no "typing again", since nothing was typed in between.
  EXPECT_EQ(rig.Said(),
            (Lines{"3 barcodes were not typed (" + ElevatedReason("erp.exe, process 4242") + ")",
                   Elevated("till.exe, process 5151")}));

  sys.Front(6000, {kMedium});
  EXPECT_TRUE(rig.Scan("A").typed);
  // The count started afresh with till.exe, so it is 1 and not 4.
  EXPECT_EQ(rig.Said(), Lines{"typing again; 1 barcode was not typed (" +
                              ElevatedReason("till.exe, process 5151") + ")"});

  // Back to the first one: it is said again.
  sys.Front(4242, {kHigh, L"C:\\ERP\\erp.exe"});
  // Typing in between ended the earlier episode, so a process already named is named again.
  EXPECT_FALSE(rig.Scan("A").typed);
  EXPECT_EQ(rig.Said(), Lines{Elevated("erp.exe, process 4242")});
}

TEST(Win32TypingGate, InputDesktopRule) {
  const std::string front =
      "the input desktop is not the user's: the lock screen, a UAC prompt or Ctrl+Alt+Del is in "
      "front";
  struct Case {
    const char* name;
    DWORD openError;
    DWORD nameError;
    const wchar_t* desktop;
    const wchar_t* own;  // the desktop the program runs on
    std::string reason;  // empty: open
  };
  // The input desktop is compared with the one the program runs on, not with the fixed name
  // "Default": "shell" on "shell" is open, while "Default" seen from "shell" is closed. A desktop
  // that cannot be opened or named counts as closed.
  const Case cases[] = {
      {"the user's", 0, 0, L"Default", L"Default", ""},
      {"names are not case-sensitive", 0, 0, L"default", L"Default", ""},
      {"a desktop of the user's other than Default, the program's own", 0, 0, L"shell", L"shell",
       ""},
      {"secure desktop refused", ERROR_ACCESS_DENIED, 0, L"Default", L"Default",
       front + " (OpenInputDesktop: " + Win32ErrorText(ERROR_ACCESS_DENIED) + ")"},
      {"another desktop's name", 0, 0, L"Winlogon", L"Default",
       front + " (Windows names it \"Winlogon\")"},
      {"the user's Default while the program runs on another", 0, 0, L"Default", L"shell",
       front + " (Windows names it \"Default\")"},
      {"name not read", 0, ERROR_INVALID_HANDLE, L"Default", L"Default",
       front + " (its name cannot be read: " + Win32ErrorText(ERROR_INVALID_HANDLE) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    sys.desktopOpenError = c.openError;
    sys.desktopNameError = c.nameError;
    sys.desktopName = c.desktop;
    sys.ownDesktopName = c.own;
    Win32Keyboard keyboard(fake::Calls());
    // The check ahead of a barcode and the one that starts typing must agree in both answer and
    // reason.
    const TypingGate allowed = keyboard.TypingAllowed();
    const TypingGate begun = keyboard.BeginTyping();
    EXPECT_EQ(allowed.open, c.reason.empty());
    EXPECT_EQ(allowed.reason, c.reason);
    EXPECT_EQ(begun.open, c.reason.empty());
    EXPECT_EQ(begun.reason, c.reason);
    // EndTyping belongs only to a BeginTyping that opened.
    if (begun.open) keyboard.EndTyping();
    // Asking the gate must send no key and wait for nothing.
    EXPECT_TRUE(sys.events.empty());
    EXPECT_EQ(sys.openHandles, 0);
  }
  // Through the engine: no 'F', said once, and typed again once the user's desktop is back.
  fake::Reset();
  Rig rig;
  sys.desktopName = L"Winlogon";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.Scan("A").feedback, 0);
  sys.desktopName = L"Default";
  EXPECT_EQ(rig.Scan("A").feedback, 1);
  // Two refused scans give one notice at the start and one count at the end.
  EXPECT_EQ(rig.Said(),
            (Lines{"barcodes are not typed: " + front + " (Windows names it \"Winlogon\")",
                   "typing again; 2 barcodes were not typed (" + front +
                       " (Windows names it \"Winlogon\"))"}));
}

TEST(Win32TypingGate, ABarcodeCutBySendInputKeepsItsFeedbackButCountsAsNotTyped) {
  fake::Reset();
  Rig rig;
  // The keys stop going in after Shift went down for the 'B': Shift comes up again.
  sys.insertBudget = 3;
  // Lets the refusal end by itself: the release of Shift still gets through, and the next scan
  // types normally.
  sys.refusalPasses = true;
  const Rig::Result cut = rig.Scan("aBc");
  EXPECT_EQ(cut.feedback, 1) << "the byte went out before the first key";
  // The budget of 3 goes on A down, A up and Shift (A0) down. The key for 'B' is refused, and 'c'
  // is not tried, so no later part of the barcode lands in the window. Without the final A0 up,
  // Shift would stay held for the user.
  EXPECT_EQ(sys.events,
            (std::vector<std::string>{"key 41 down", "key 41 up", "key A0 down", "key A0 up"}));
  EXPECT_TRUE(rig.Scan("c").typed);
  const std::string reason =
      "Windows refused Tolvane's keys without a reason (a window that runs as administrator "
      "takes no keys from programs that do not; Tolvane types there only when IT starts "
      "Tolvane as administrator on purpose)";
  EXPECT_EQ(rig.Said(), (Lines{"barcodes are not typed: " + reason,
                               "typing again; 1 barcode was not typed (" + reason + ")"}));
}

}  // namespace
}  // namespace tolvane
