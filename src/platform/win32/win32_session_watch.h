// Windows' session and power notifications as facts for the session's state: the session
// locked and unlocked, leaving the console or a remote connection (another user in front, a
// remote user gone) and coming back, the computer suspending and resuming. The window that
// receives them registers here, and its window procedure hands over every message; nothing is
// asked per barcode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/session/session_state_machine.h"

namespace tolvane {

struct Win32SessionCalls;

class Win32SessionWatch {
 public:
  explicit Win32SessionWatch(SessionStateMachine& session);
  Win32SessionWatch(SessionStateMachine& session, const Win32SessionCalls& calls);
  ~Win32SessionWatch();
  Win32SessionWatch(const Win32SessionWatch&) = delete;
  Win32SessionWatch& operator=(const Win32SessionWatch&) = delete;

  // Asks for this session's notifications to `window` (an HWND). Power notifications reach
  // every top-level window unasked. Empty when registered, else what the user is told.
  std::string Register(std::uintptr_t window);
  void Unregister();

  // A message of the window: true when it was a session or power notification, which the
  // window procedure then answers with TRUE.
  bool OnMessage(unsigned message, std::uintptr_t wParam);

 private:
  SessionStateMachine& session_;
  std::unique_ptr<Win32SessionCalls> calls_;
  std::uintptr_t window_ = 0;
};

}  // namespace tolvane
