/*
 * Asks the process token whether it is elevated and turns the answer into one line of text, or an
 * empty string when there is nothing to say. The version without arguments passes the system's own
 * calls to the one that does the work, so both follow the same path. A failed query gives a line
 * too, so an empty result means the token was read and is not elevated.
 */
#include "platform/win32/win32_elevation.h"

// clang-format off
#include "platform/win32/win32_elevation_calls.h"
// clang-format on

#include "platform/win32/win32_error.h"

namespace tolvane {
namespace {

constexpr char kElevated[] =
    "Tolvane runs as administrator: it types every barcode into whatever window is in front, "
    "administrator windows and consoles included. Start it that way only on purpose; "
    "started normally, it cannot type into them";

std::string Unreadable(const char* call, DWORD error) {
  return std::string("Tolvane cannot tell whether it runs as administrator (") + call + ": " +
         Win32ErrorText(error) + ")";
}

}  // namespace

Win32ElevationCalls Win32ElevationCalls::System() {
  return {.openProcessToken = &::OpenProcessToken,
          .getTokenInformation = &::GetTokenInformation,
          .closeHandle = &::CloseHandle,
          .getLastError = &::GetLastError};
}

std::string ElevatedStartNotice() {
  return ElevatedStartNotice(Win32ElevationCalls::System());
}

std::string ElevatedStartNotice(const Win32ElevationCalls& calls) {
  HANDLE token = nullptr;
  if (!calls.openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return Unreadable("OpenProcessToken", calls.getLastError());
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read =
      calls.getTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  // The error is taken before closeHandle, which may overwrite the thread's last error; the token
  // is then closed whether or not the read worked.
  const DWORD error = read ? 0 : calls.getLastError();
  calls.closeHandle(token);
  if (!read) return Unreadable("GetTokenInformation", error);
  // With UAC off an administrator's programs all hold the full token: elevated as well.
  return elevation.TokenIsElevated != 0 ? kElevated : std::string();
}

}  // namespace tolvane
