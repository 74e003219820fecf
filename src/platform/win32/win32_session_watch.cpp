/*
 * Turns window messages about the session and the computer's power into calls on the session state
 * machine. The two notification functions are looked up in wtsapi32.dll once; when that fails,
 * Register says why and the rest of the class still works. Register comes first, then the window
 * procedure passes its messages to OnMessage until Unregister or the destructor ends the
 * registration. window_ is nonzero only while a registration stands.
 */
#include "platform/win32/win32_session_watch.h"

// clang-format off
#include "platform/win32/win32_session_calls.h"
#include <wtsapi32.h>
// clang-format on

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_system_dll.h"

namespace tolvane {
namespace {

// Looks up one function and returns null when it is missing. Only the first failure is written, so
// the text names the original cause and not a later one.
template <typename Function>
Function Find(HMODULE module, const char* name, std::string& failure) {
  const FARPROC found = ::GetProcAddress(module, name);
  if (found == nullptr && failure.empty())
    failure = std::string("GetProcAddress ") + name + ": " + Win32ErrorText(::GetLastError());
  // The step through void* avoids compiler warnings about a cast between unrelated function types.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

Win32SessionCalls Load() {
  Win32SessionCalls calls{.registerNotification = nullptr,
                          .unregisterNotification = nullptr,
                          .getLastError = &::GetLastError,
                          .loadFailure = {}};
  // The module is not released here: the pointers found below are valid only while it stays
  // loaded.
  const HMODULE wts = LoadSystemDll(L"wtsapi32.dll", calls.loadFailure);
  if (wts == nullptr) return calls;
  const auto reg = Find<decltype(calls.registerNotification)>(wts, "WTSRegisterSessionNotification",
                                                              calls.loadFailure);
  const auto unreg = Find<decltype(calls.unregisterNotification)>(
      wts, "WTSUnRegisterSessionNotification", calls.loadFailure);
  // Both or neither: a registration that could not be undone is not made.
  if (reg != nullptr && unreg != nullptr) {
    calls.registerNotification = reg;
    calls.unregisterNotification = unreg;
  }
  return calls;
}

}  // namespace

// A failed load is kept as well, so it is not tried again during the run.
Win32SessionCalls Win32SessionCalls::System() {
  // Loaded once and kept for the whole run.
  static const Win32SessionCalls calls = Load();
  return calls;
}

Win32SessionWatch::Win32SessionWatch(SessionStateMachine& session)
    : Win32SessionWatch(session, Win32SessionCalls::System()) {}

// The call table is copied, so the caller's may go away; the session is held by reference and must
// outlive this object.
Win32SessionWatch::Win32SessionWatch(SessionStateMachine& session, const Win32SessionCalls& calls)
    : session_(session), calls_(std::make_unique<Win32SessionCalls>(calls)) {}

Win32SessionWatch::~Win32SessionWatch() {
  Unregister();
}

// A failed call leaves no registration at all, since any earlier one has already been given up.
std::string Win32SessionWatch::Register(std::uintptr_t window) {
  Unregister();
  if (calls_->registerNotification == nullptr) {
    return "Tolvane cannot see when the screen locks (" + calls_->loadFailure +
           "); before each barcode it still checks that the user's desktop is in front";
  }
  if (!calls_->registerNotification(reinterpret_cast<HWND>(window), NOTIFY_FOR_THIS_SESSION)) {
    return "Tolvane cannot see when the screen locks (WTSRegisterSessionNotification: " +
           Win32ErrorText(calls_->getLastError()) +
           "); before each barcode it still checks that the user's desktop is in front";
  }
  // Set only after success, so Unregister undoes nothing that was not registered.
  window_ = window;
  return {};
}

void Win32SessionWatch::Unregister() {
  // Makes repeated calls harmless, and keeps the pointer below from being called when the load
  // failed and left it null.
  if (window_ == 0) return;
  calls_->unregisterNotification(reinterpret_cast<HWND>(window_));
  window_ = 0;
}

// Lock and connection are separate facts: a session that is locked and then disconnected gets
// Active(true) on reconnecting, but LockerActive(false) only when it is unlocked.
bool Win32SessionWatch::OnMessage(unsigned message, std::uintptr_t wParam) {
  if (message == WM_WTSSESSION_CHANGE) {
    switch (wParam) {
      case WTS_SESSION_LOCK:
        session_.LockerActive(true);
        break;
      case WTS_SESSION_UNLOCK:
        session_.LockerActive(false);
        break;
      // Fast user switching takes this session off the console; a remote user's session
      // leaves its connection. Either way no one of this session sees the keys.
      case WTS_CONSOLE_DISCONNECT:
      case WTS_REMOTE_DISCONNECT:
        session_.Active(false);
        break;
      case WTS_CONSOLE_CONNECT:
      case WTS_REMOTE_CONNECT:
        session_.Active(true);
        break;
      // Other session changes, such as a logon, alter nothing but still count as handled.
      default:
        break;
    }
    return true;
  }
  if (message == WM_POWERBROADCAST) {
    switch (wParam) {
      case PBT_APMSUSPEND:
        session_.Sleeping(true);
        break;
      // Automatic resume comes at every wake, the other one when a user is there as well.
      case PBT_APMRESUMEAUTOMATIC:
      // One wake can bring both messages, so Sleeping(false) may be called twice in a row.
      case PBT_APMRESUMESUSPEND:
        session_.Sleeping(false);
        break;
      default:
        break;
    }
    return true;
  }
  // Any other message is left to the window procedure.
  return false;
}

}  // namespace tolvane
