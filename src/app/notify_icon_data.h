// The tray icon record: the fields of the notification icon record that this program sets,
// with the same names and meanings, so that the Windows host passes them on unchanged.
#pragma once

#include <cstdint>

#include "common/ids.h"

namespace tolvane {

using WindowHandle = std::uintptr_t;
using IconHandle = std::uintptr_t;

inline constexpr std::uint32_t NIF_MESSAGE = 0x1;
inline constexpr std::uint32_t NIF_ICON = 0x2;
inline constexpr std::uint32_t NIF_TIP = 0x4;

// The icon's id within the dialog window.
inline constexpr std::uint32_t TRAY_ICON_ID = 1;
// Size of the ANSI record with a 128-byte tip, the form Shell_NotifyIconA takes.
inline constexpr std::uint32_t NOTIFYICONDATA_SIZE = 508;

struct NotifyIconData {
  std::uint32_t cbSize = NOTIFYICONDATA_SIZE;
  WindowHandle hWnd = 0;
  std::uint32_t uID = TRAY_ICON_ID;
  std::uint32_t uFlags = NIF_MESSAGE;
  std::uint32_t uCallbackMessage = WM_TRAYNOTIFY;
  IconHandle hIcon = 0;
  char szTip[128] = {};
};

// Mouse messages that arrive as the tray callback's lParam.
inline constexpr long WM_CONTEXTMENU = 0x007B;
inline constexpr long WM_MOUSEMOVE = 0x0200;
inline constexpr long WM_LBUTTONDOWN = 0x0201;
inline constexpr long WM_LBUTTONUP = 0x0202;
inline constexpr long WM_LBUTTONDBLCLK = 0x0203;
inline constexpr long WM_RBUTTONDOWN = 0x0204;
inline constexpr long WM_RBUTTONUP = 0x0205;
inline constexpr long WM_RBUTTONDBLCLK = 0x0206;

}  // namespace tolvane
