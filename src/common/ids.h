// Identifiers shared by the dialog, its timers, its controls and the tray icon.
// The numbers name the dialog's resources, controls and messages on every host, and the
// Windows resources use the same ones, so they never change.
#pragma once

#include <cstdint>

namespace tolvane {

// Outcome of one ReadFrame call.
enum FrameResult : std::uint8_t {
  FRAME_NOTHING = 0,
  FRAME_PARTIAL = 1,
  FRAME_COMPLETE = 2,
};

// Window timers of the main dialog.
inline constexpr unsigned TIMER_PORT_WATCH = 101;
inline constexpr unsigned TIMER_RECEIVE = 102;
inline constexpr unsigned TIMER_AUTO_HIDE = 103;
// One barcode's pauses and slices: a one-shot set again for each.
inline constexpr unsigned TIMER_TYPING = 104;
// The gap after a written byte, and the retries of a byte the driver has not taken yet.
inline constexpr unsigned TIMER_WRITE = 105;
// How long a byte the driver does not take may wait before the link counts as lost.
inline constexpr unsigned TIMER_WRITE_DEADLINE = 106;
// Silence after the last byte of a barcode still waiting for its terminator.
inline constexpr unsigned TIMER_PARTIAL = 107;
// The window after a barcode in which the same barcode again is not typed: a one-shot.
inline constexpr unsigned TIMER_DUPLICATE = 108;

inline constexpr unsigned PORT_WATCH_PERIOD_MS = 1000;
inline constexpr unsigned RECEIVE_PERIOD_MS = 100;
inline constexpr unsigned AUTO_HIDE_DELAY_MS = 1;

// Callback message of the tray icon (WM_USER + 1).
inline constexpr unsigned WM_USER_BASE = 0x0400;
inline constexpr unsigned WM_TRAYNOTIFY = WM_USER_BASE + 1;

// Dialog template, icon and controls.
inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDC_HIDE = 1000;
inline constexpr int IDC_COM_PORT = 1001;
inline constexpr int IDC_TERMI1 = 1002;
inline constexpr int IDC_TIMES1 = 1003;
inline constexpr int IDC_TERMI2 = 1004;
inline constexpr int IDC_TIMES2 = 1005;
inline constexpr int IDC_BARTERM = 1006;
inline constexpr int IDC_CUTTERM = 1007;
inline constexpr int IDC_FILTERLF = 1008;
inline constexpr int IDC_FEEDBACK = 1009;
inline constexpr int IDC_STATIC = -1;

// Bytes the program sends to the scanner.
inline constexpr std::uint8_t KEEP_ALIVE_BYTE = 0x74;  // 't'
inline constexpr std::uint8_t FEEDBACK_BYTE = 0x46;    // 'F'

// The channel's line and time-out settings as the supervisor opens it.
inline constexpr std::uint32_t SCANNER_BAUD = 9600;
// 0: a read takes what the driver holds and returns at once; the loop says when bytes wait.
inline constexpr std::uint32_t READ_TIMEOUT_MS = 0;
inline constexpr std::uint32_t WRITE_PAUSE_MS = 20;
// A write waits this long at most for room in the driver's queue, then is tried again later.
inline constexpr std::uint32_t WRITE_WAIT_MS = 1;
inline constexpr std::uint32_t WRITE_RETRY_MS = 10;
inline constexpr std::uint32_t WRITE_DEADLINE_MS = 500;
// Bytes that wait this long for their terminator with no byte after them are dropped.
inline constexpr std::uint32_t PARTIAL_EXPIRY_MS = 2000;

}  // namespace tolvane
