// Windows' session and power notifications as the window procedure hands them over, fed to the
// session's state: what each one does, in the orders a user's day gives them.
#include "platform/win32/win32_session_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_session_calls.h"
// clang-format off
#include <wtsapi32.h>
// clang-format on

namespace tolvane {
namespace {

struct FakeWts {
  DWORD registerError = 0;
  std::vector<std::string> calls;
};
FakeWts wts;

BOOL WINAPI Register(HWND window, DWORD flags) {
  // The handle is logged as a decimal number, so the window 0x42 shows up as "register 66". The
  // flag is logged too, because asking for all sessions would also bring in other users' locks.
  wts.calls.push_back("register " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) +
                      (flags == NOTIFY_FOR_THIS_SESSION ? " this session" : " all sessions"));
  return wts.registerError == 0;
}
BOOL WINAPI Unregister(HWND window) {
  wts.calls.push_back("unregister " + std::to_string(reinterpret_cast<std::uintptr_t>(window)));
  return TRUE;
}
// Gives back the same field that makes Register fail, so one assignment to registerError sets both
// the refusal and the reason put into words for it.
DWORD WINAPI LastError() {
  return wts.registerError;
}
// An empty loadFailure stands for a library that loaded.
Win32SessionCalls Calls() {
  return {.registerNotification = &Register,
          .unregisterNotification = &Unregister,
          .getLastError = &LastError,
          .loadFailure = {}};
}

using Message = std::pair<UINT, WPARAM>;
const Message kLock{WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK};
const Message kUnlock{WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK};
const Message kConsoleOff{WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT};
const Message kConsoleOn{WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT};
const Message kRemoteOff{WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT};
const Message kRemoteOn{WM_WTSSESSION_CHANGE, WTS_REMOTE_CONNECT};
const Message kLogon{WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON};
const Message kSuspend{WM_POWERBROADCAST, PBT_APMSUSPEND};
const Message kResumeAuto{WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC};
const Message kResumeUser{WM_POWERBROADCAST, PBT_APMRESUMESUSPEND};
const Message kPowerStatus{WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE};

TEST(Win32SessionWatch, NotificationsInTheOrdersADayGivesThem) {
  using B = SessionBlock;
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::vector<B> told;  // what the session's listener hears
  };
  // Lock, console and sleep are tracked side by side, and only a change of the resulting state is
  // told. In the user switch, OtherSession covers Locked, and Locked comes back with the console
  // because no unlock came. In the sleep case the lock arrives while Asleep is still showing, so
  // it is heard only at kResumeAuto; kResumeUser then changes nothing.
  const Case cases[] = {
      {"lock, unlock", {kLock, kUnlock}, {B::Locked, B::None}},
      {"user switch: locked, console away, back, unlocked",
       {kLock, kConsoleOff, kConsoleOn, kUnlock},
       {B::Locked, B::OtherSession, B::Locked, B::None}},
      {"remote session: disconnected, connected again",
       {kRemoteOff, kRemoteOn},
       {B::OtherSession, B::None}},
      {"console session taken over by a remote connection",
       {kConsoleOff, kRemoteOn},
       {B::OtherSession, B::None}},
      {"sleep with the lock on wake",
       {kSuspend, kLock, kResumeAuto, kResumeUser, kUnlock},
       {B::Asleep, B::Locked, B::None}},
      {"resume without a user", {kSuspend, kResumeAuto}, {B::Asleep, B::None}},
      {"notifications that change nothing", {kLogon, kPowerStatus}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands at 0, so the states told follow from the messages alone.
    SessionStateMachine session([] { return std::uint64_t{0}; });
    std::vector<B> told;
    session.SetListener([&told](B now) { told.push_back(now); });
    Win32SessionWatch watch(session, Calls());
    for (const auto& [message, wParam] : c.messages)
      EXPECT_TRUE(watch.OnMessage(message, wParam)) << "answered by the window procedure";
    // Comparing the whole list also catches a state told twice or a passing one in between.
    EXPECT_EQ(told, c.told);
  }
}

TEST(Win32SessionWatch, OtherMessagesAreNotItsOwn) {
  SessionStateMachine session([] { return std::uint64_t{0}; });
  Win32SessionWatch watch(session, Calls());
  // The wParam is the lock code on purpose: the message number has to be checked before wParam is
  // read.
  EXPECT_FALSE(watch.OnMessage(WM_TIMER, WTS_SESSION_LOCK));
  EXPECT_EQ(session.Current(), SessionBlock::None);
}

TEST(Win32SessionWatch, RegistersTheWindowForThisSessionAndSaysARefusal) {
  wts = {};
  SessionStateMachine session([] { return std::uint64_t{0}; });
  {
    Win32SessionWatch watch(session, Calls());
    EXPECT_EQ(watch.Register(0x42), "");
    watch.Unregister();
    // A second Unregister must not reach Windows, so the log below holds a single "unregister 66".
    watch.Unregister();
    EXPECT_EQ(watch.Register(0x43), "");
  }
  // The second window, 0x43, was never unregistered by hand: "unregister 67" comes from the
  // watch's destructor at the end of the inner scope, which is why the log is read after it.
  EXPECT_EQ(wts.calls, (std::vector<std::string>{"register 66 this session", "unregister 66",
                                                 "register 67 this session", "unregister 67"}));
  wts = {};
  wts.registerError = RPC_S_INVALID_BINDING;
  Win32SessionWatch refused(session, Calls());
  EXPECT_EQ(refused.Register(0x42),
            "Tolvane cannot see when the screen locks (WTSRegisterSessionNotification: " +
                Win32ErrorText(RPC_S_INVALID_BINDING) +
                "); before each barcode it still checks that the user's desktop is in front");

  // wtsapi32 missing from System32: said the same way, and nothing called.
  wts = {};
  Win32SessionCalls missing = Calls();
  missing.registerNotification = nullptr;
  missing.unregisterNotification = nullptr;
  missing.loadFailure = "LoadLibraryExW wtsapi32.dll: " + Win32ErrorText(ERROR_MOD_NOT_FOUND);
  Win32SessionWatch unloaded(session, missing);
  // registerError is 0 here, so the reason in this text can come only from loadFailure, which
  // takes the place of the function name and error code.
  EXPECT_EQ(unloaded.Register(0x42),
            "Tolvane cannot see when the screen locks (LoadLibraryExW wtsapi32.dll: " +
                Win32ErrorText(ERROR_MOD_NOT_FOUND) +
                "); before each barcode it still checks that the user's desktop is in front");
  unloaded.Unregister();
  EXPECT_TRUE(wts.calls.empty());
}

// The program's own calls come from System32's wtsapi32, loaded at run time.
TEST(Win32SessionWatch, SystemCallsAreLoadedFromSystem32) {
  const Win32SessionCalls calls = Win32SessionCalls::System();
  EXPECT_EQ(calls.loadFailure, "");
  EXPECT_NE(calls.registerNotification, nullptr);
  EXPECT_NE(calls.unregisterNotification, nullptr);
}

}  // namespace
}  // namespace tolvane
