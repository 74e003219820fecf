// This program's elevation as its token tells it, read through a stand-in for the token calls
// (a test cannot choose its own process's token), and the start of tolvane.exe under Wine with
// each token is in the end-to-end test.
#include "platform/win32/win32_elevation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_elevation_calls.h"
#include "platform/win32/win32_error.h"

namespace tolvane {
namespace {

// State shared by the four functions below, which are plain function pointers and so reach it only
// through a global. A case sets the two errors and the elevated flag; the functions write back the
// open count, the class asked for and the last error.
struct FakeToken {
  DWORD openError = 0;
  DWORD readError = 0;
  DWORD elevated = 0;
  int open = 0;  // tokens handed out and not closed
  // Starts as a class other than TokenElevation, so the check on it can only pass once ReadToken
  // has been called.
  TOKEN_INFORMATION_CLASS asked = TokenUser;
  DWORD lastError = 0;
};
FakeToken token;
const HANDLE kToken = reinterpret_cast<HANDLE>(0x7777);

BOOL WINAPI OpenToken(HANDLE process, DWORD access, PHANDLE out) {
  EXPECT_EQ(process, ::GetCurrentProcess());
  EXPECT_EQ(access, static_cast<DWORD>(TOKEN_QUERY));
  // A failed open hands out no handle and leaves the count alone, so closing after it would take
  // the count to -1.
  if (token.openError != 0) {
    token.lastError = token.openError;
    return FALSE;
  }
  ++token.open;
  *out = kToken;
  return TRUE;
}
BOOL WINAPI ReadToken(HANDLE handle, TOKEN_INFORMATION_CLASS what, LPVOID buffer, DWORD size,
                      PDWORD needed) {
  EXPECT_EQ(handle, kToken);
  // Noted before either failure return, so the case with a read error also shows which class was
  // asked for.
  token.asked = what;
  *needed = sizeof(TOKEN_ELEVATION);
  if (token.readError != 0) {
    token.lastError = token.readError;
    return FALSE;
  }
  if (size < sizeof(TOKEN_ELEVATION)) {
    token.lastError = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  static_cast<TOKEN_ELEVATION*>(buffer)->TokenIsElevated = token.elevated;
  return TRUE;
}
BOOL WINAPI Close(HANDLE handle) {
  EXPECT_EQ(handle, kToken);
  --token.open;
  return TRUE;
}
DWORD WINAPI LastError() {
  return token.lastError;
}
const Win32ElevationCalls kCalls{.openProcessToken = &OpenToken,
                                 .getTokenInformation = &ReadToken,
                                 .closeHandle = &Close,
                                 .getLastError = &LastError};

const char kElevatedLine[] =
    "Tolvane runs as administrator: it types every barcode into whatever window is in front, "
    "administrator windows and consoles included. Start it that way only on purpose; started "
    "normally, it cannot type into them";

TEST(Win32Elevation, StartNoticeFollowsTheToken) {
  struct Case {
    const char* name;
    DWORD openError;
    DWORD readError;
    DWORD elevated;
    std::string notice;
  };
  // Both failure rows set elevated to 1, yet the flag never reaches the caller: OpenToken or
  // ReadToken returns before it is written. The notice has to come from the error and name the
  // call that failed.
  const Case cases[] = {
      {"started normally (a limited or a standard user's token)", 0, 0, 0, ""},
      {"elevated, or UAC off for an administrator", 0, 0, 1, kElevatedLine},
      {"token not opened", ERROR_ACCESS_DENIED, 0, 1,
       "Tolvane cannot tell whether it runs as administrator (OpenProcessToken: " +
           Win32ErrorText(ERROR_ACCESS_DENIED) + ")"},
      {"token not read", 0, ERROR_INVALID_PARAMETER, 1,
       "Tolvane cannot tell whether it runs as administrator (GetTokenInformation: " +
           Win32ErrorText(ERROR_INVALID_PARAMETER) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A whole new token for each case: the fields not named here go back to their defaults, so no
    // count or class is carried over from the case before.
    token = FakeToken{.openError = c.openError, .readError = c.readError, .elevated = c.elevated};
    EXPECT_EQ(ElevatedStartNotice(kCalls), c.notice);
    EXPECT_EQ(token.open, 0) << "the token is closed on every path";
    // After a failed open there is no token to read, so the class is checked only where the open
    // succeeded.
    if (c.openError == 0) {
      EXPECT_EQ(token.asked, TokenElevation);
    }
  }
}

}  // namespace
}  // namespace tolvane
