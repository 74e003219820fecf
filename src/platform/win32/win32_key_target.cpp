#include "platform/win32/win32_key_target.h"

#include <string>

#include "platform/win32/win32_elevation.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_keyboard_calls.h"

namespace tolvane {
namespace {

constexpr char kOtherDesktop[] =
    "the input desktop is not the user's: the lock screen, a UAC prompt or Ctrl+Alt+Del is in "
    "front";
// The limit is Windows' own and protects those windows; the way past it is a choice for IT.
std::string Limit() {
  return std::string(", and Windows keeps the keys of programs that do not from it; ") +
         kElevatedWindowWay;
}

// The level is the last sub-authority of the token's mandatory label (S-1-16-<level>).
struct Level {
  std::uint32_t rid = 0;
  std::string failure;  // the call that failed and why; empty when read
};

Level TokenLevel(const Win32KeyboardCalls& calls, HANDLE process) {
  HANDLE token = nullptr;
  if (!calls.openProcessToken(process, TOKEN_QUERY, &token))
    return {0, "OpenProcessToken: " + Win32ErrorText(calls.getLastError())};
  // A label with a SID of the largest size; the call fails rather than write past it.
  alignas(TOKEN_MANDATORY_LABEL) unsigned char
      buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  const BOOL read =
      calls.getTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size);
  const DWORD error = read ? 0 : calls.getLastError();
  calls.closeHandle(token);
  if (!read) return {0, "GetTokenInformation: " + Win32ErrorText(error)};
  const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
  if (sid == nullptr || !::IsValidSid(sid) || *::GetSidSubAuthorityCount(sid) == 0)
    return {0, "GetTokenInformation: no valid label"};
  return {*::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1), {}};
}

// A desktop's name; the error when it cannot be read.
DWORD DesktopName(const Win32KeyboardCalls& calls, HDESK desktop, std::wstring& name) {
  wchar_t text[256] = {};
  DWORD needed = 0;
  if (!calls.getUserObjectInformationW(desktop, UOI_NAME, text, sizeof text - sizeof *text,
                                       &needed)) {
    return calls.getLastError();
  }
  name = text;
  return 0;
}

// "erp.exe, " for the process's file, or nothing when it cannot be read.
std::string NameOf(const Win32KeyboardCalls& calls, HANDLE process) {
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!calls.queryFullProcessImageNameW(process, 0, path, &size) || size == 0) return {};
  std::wstring name(path, size);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return WideToUtf8(name) + ", ";
}

}  // namespace

TypingGate Win32KeyTarget::Check() {
  // The desktop first: while another one takes input, the window "in front" is not where
  // keys would go.
  TypingGate gate = InputDesktop();
  if (!gate.open) return gate;
  return ForegroundLevel();
}

TypingGate Win32KeyTarget::InputDesktop() {
  // Opening it is refused while the lock screen or the secure desktop takes input: that
  // refusal is the answer, not a fault.
  const HDESK desktop = calls_.openInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (desktop == nullptr) {
    return TypingGate::Closed(std::string(kOtherDesktop) +
                              " (OpenInputDesktop: " + Win32ErrorText(calls_.getLastError()) + ")");
  }
  std::wstring name;
  const DWORD error = DesktopName(calls_, desktop, name);
  calls_.closeDesktop(desktop);
  if (error != 0) {
    return TypingGate::Closed(std::string(kOtherDesktop) +
                              " (its name cannot be read: " + Win32ErrorText(error) + ")");
  }
  // Keys reach the desktop this program's windows are on: the user's "Default" on Windows,
  // or the desktop the user started it on (Wine's virtual desktop, a kiosk's own).
  std::wstring own;
  const HDESK mine = calls_.getThreadDesktop(::GetCurrentThreadId());
  if (mine == nullptr || DesktopName(calls_, mine, own) != 0) own = L"Default";
  if (::lstrcmpiW(name.c_str(), own.c_str()) != 0) {
    return TypingGate::Closed(std::string(kOtherDesktop) + " (Windows names it \"" +
                              WideToUtf8(name) + "\")");
  }
  return TypingGate::Open();
}

TypingGate Win32KeyTarget::ForegroundLevel() {
  // No window in front happens for a moment while the activation moves between windows:
  // refusing then would drop barcodes on a race, and the keys reach no window a level could
  // protect. Typed as always; a window of a higher level that takes the front meanwhile
  // refuses the keys, which SendInput then says.
  const HWND foreground = calls_.getForegroundWindow();
  if (foreground == nullptr) return TypingGate::Open();
  DWORD pid = 0;
  calls_.getWindowThreadProcessId(foreground, &pid);
  if (pid == 0) return TypingGate::Open();

  const HANDLE process = calls_.openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  Level level;
  std::string name;
  if (process == nullptr) {
    level.failure = "OpenProcess: " + Win32ErrorText(calls_.getLastError());
  } else {
    level = TokenLevel(calls_, process);
    name = NameOf(calls_, process);
    calls_.closeHandle(process);
  }
  const std::string window =
      "the window in front (" + name + "process " + std::to_string(pid) + ")";
  // A level that cannot be read is taken as higher: typing into a window that takes no keys
  // would lose the barcode without a word, and the line tells this case apart.
  if (!level.failure.empty()) {
    return TypingGate::Closed(window +
                              " may run as administrator: Tolvane could not read its level (" +
                              level.failure + ")" + Limit());
  }
  if (level.rid > OwnLevel()) {
    return TypingGate::Closed(window + " runs as administrator" + Limit());
  }
  return TypingGate::Open();
}

std::uint32_t Win32KeyTarget::OwnLevel() {
  if (ownLevel_) return *ownLevel_;
  const Level own = TokenLevel(calls_, ::GetCurrentProcess());
  if (!own.failure.empty()) return SECURITY_MANDATORY_MEDIUM_RID;
  ownLevel_ = own.rid;
  return own.rid;
}

}  // namespace tolvane
