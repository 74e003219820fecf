// The whole road of a barcode: channel, supervisor, emitter and the settings in force, wired
// once. The main dialog owns one and drives it; the headless program, the scenarios, the
// fuzzers and the benchmarks drive the same wiring.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "common/scanner_settings.h"
#include "keys/barcode_guard.h"
#include "keys/keystroke_emitter.h"
#include "platform/keyboard_api.h"
#include "platform/serial_api.h"
#include "platform/session_state.h"
#include "platform/timer_api.h"
#include "serial/blue_serial_com.h"
#include "supervisor/connection_supervisor.h"
#include "supervisor/drop_reporter.h"

namespace tolvane {

// Barcodes that wait, in order, while a paced one is typed. One more is not typed, and the
// drop reporter says so: a scanner that outruns the pauses for this long is not being read.
inline constexpr std::size_t MAX_WAITING_BARCODES = 32;
inline constexpr const char* kWaitingFullReason =
    "barcodes arrive faster than the typing pauses let them be typed";
inline constexpr const char* kPortLostReason = "the scanner's port went away";
inline constexpr const char* kStoppingReason = "Tolvane is stopping";

class Engine : public TimerSink {
 public:
  struct Hooks {
    // The port list's selected index at each port-watch tick; when not given, the index
    // last passed to SelectPort.
    std::function<int()> selectedPort;
    // The auto-hide tick's work.
    std::function<void()> hide;
    // Told of each complete barcode just before it is typed (diagnostics, tests).
    std::function<void(const char* text)> barcodeTyped;
    // Told once of each change of the connection status.
    std::function<void(const ConnectionStatus&)> statusChanged;
    // Told of the first barcode not typed for a reason, and of the count when it ends.
    std::function<void(const std::string& line)> typingNotice;
  };

  // session: where the user's session says whether it can take keys; null: always.
  Engine(SerialApi& serial, DeviceNameApi* names, KeyboardApi& keyboard, TimerApi& timers,
         Hooks hooks = {}, SessionStateApi* session = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The settings in force; the owner writes them (the dialog's ApplyAndSave does).
  ScannerSettings& Settings() { return m_settings; }
  const ScannerSettings& Settings() const { return m_settings; }
  // Selects the port list's index (0 "none", 1..255 COM<n>, -1 nothing) and rebuilds
  // comName from it, as a change of the selection does.
  void SelectPort(int index);
  int SelectedPort() const { return m_selected; }
  // How barcodes' bytes become characters (the command line's choice; not a stored setting).
  void SetUtf8Mode(Utf8Mode mode) { m_utf8 = mode; }

  // Starts the port-watch timer and the one-shot auto-hide timer. False when the platform
  // refused either: without the port watch nothing would ever connect.
  bool Start();
  void OnTimer(unsigned id) override;
  // The program is stopping: a barcode being typed is cut (every key its output holds is
  // released) and the barcodes waiting are not typed; both are said.
  void Stop();

  // A paced barcode is being typed on the loop, one key per TIMER_TYPING tick.
  bool Typing() const { return m_typing.has_value(); }
  std::size_t WaitingBarcodes() const { return m_waiting.size(); }

  CBlueSerialCom& Serial() { return m_serial; }
  const CBlueSerialCom& Serial() const { return m_serial; }
  const ConnectionSupervisor& Supervisor() const { return m_supervisor; }
  bool Connected() const { return m_serial.m_bOpen != 0; }
  const DropReporter& Drops() const { return m_drops; }

 private:
  void TypeOrDrop(const char* text);
  // Types the waiting barcodes in order until one of them starts pausing on the loop.
  void TypeWaiting();
  // Types one barcode: at once when no pause is set, else its first keys up to a pause.
  void TypeOne(const std::string& text);
  // Types steps of the barcode on the loop until one owes a pause or the barcode ends.
  void TypeSteps();
  // Why the session or the output takes no keys now; empty when they do.
  std::string BlockedReason();
  // Why the paced barcode cannot go on now (the same, or its port went away); empty when it can.
  std::string CutReason();
  // Ends the paced barcode before its last key: keys released, the cut said and counted.
  void Cut(const std::string& reason);
  // The session or the output may take keys again: a reason for dropping may have ended.
  void CheckTypingAgain();
  // A typed barcode's control characters that the guard left out, said through typingNotice.
  void SayLeftOut(const std::vector<char32_t>& leftOut);

  KeyboardApi& m_keyboard;
  TimerApi& m_timers;
  Hooks m_hooks;
  SessionStateApi* m_session;
  DropReporter m_drops;
  ScannerSettings m_settings;
  int m_selected = 0;
  Hkl m_hkl = 0;
  Utf8Mode m_utf8 = Utf8Mode::Auto;
  CBlueSerialCom m_serial;
  ConnectionSupervisor m_supervisor;
  std::optional<BarcodeKeys> m_typing;
  std::deque<std::string> m_waiting;
  bool m_inStep = false;
  std::string m_pendingCut;  // a cut asked for during a step
  LeftOutNotice m_leftOut;
};

}  // namespace tolvane
