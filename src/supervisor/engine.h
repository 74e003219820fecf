// The whole road of a barcode: channel, writer, supervisor, typist and the settings in force,
// wired once. The application drives one; the scenarios, the fuzzers, the type drivers and
// the benchmarks drive the same wiring. Nothing here waits: every pause is a timer of the one
// loop, and the port is read when it has bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/scanner_settings.h"
#include "keys/keystroke_emitter.h"
#include "platform/keyboard_api.h"
#include "platform/serial_api.h"
#include "platform/session_state.h"
#include "platform/timer_api.h"
#include "serial/blue_serial_com.h"
#include "serial/serial_writer.h"
#include "supervisor/barcode_typist.h"
#include "supervisor/connection_supervisor.h"
#include "supervisor/drop_reporter.h"
#include "supervisor/duplicate_window.h"

namespace tolvane {

class Engine : public TimerSink {
 public:
  struct Hooks {
    // The port list's selected index at each port-watch tick; when not given, the index
    // last passed to SelectPort.
    std::function<int()> selectedPort;
    // The auto-hide tick's work.
    std::function<void()> hide;
    // Told of each complete barcode just before its pause before typing (diagnostics, tests).
    std::function<void(const char* text)> barcodeTyped;
    // Told once of each change of the connection status.
    std::function<void(const ConnectionStatus&)> statusChanged;
    // Told of the first barcode not typed for a reason, of the count when it ends, and of a
    // barcode cut before its last key.
    std::function<void(const std::string& line)> typingNotice;
    // Told when bytes that waited for their terminator were dropped for the silence after
    // them (the fuzzers account for every byte read).
    std::function<void()> gatheringExpired;
  };

  // session: where the user's session says whether it can take keys; null: always.
  Engine(SerialApi& serial, DeviceNameApi* names, KeyboardApi& keyboard, TimerApi& timers,
         Hooks hooks = {}, SessionStateApi* session = nullptr);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The settings in force; the owner writes them (the application's ApplyAndSave does).
  ScannerSettings& Settings() { return m_settings; }
  const ScannerSettings& Settings() const { return m_settings; }
  // Selects the port list's index (0 "none", 1..255 COM<n>, -1 nothing) and rebuilds
  // comName from it, as a change of the selection does.
  void SelectPort(int index);
  int SelectedPort() const { return m_selected; }
  // How barcodes' bytes become characters (the command line's choice; not a stored setting).
  void SetUtf8Mode(Utf8Mode mode) { m_typist.SetUtf8Mode(mode); }
  // Where a template's {DATE} and {TIME} come from; null (the default): they are empty.
  void SetClock(ClockApi* clock) { m_typist.SetClock(clock); }

  // Starts the port-watch timer and the one-shot auto-hide timer. False when the platform
  // refused either: without the port watch nothing would ever connect.
  bool Start();
  void OnTimer(unsigned id) override;
  // The program is stopping: a barcode being typed is cut (every key its output holds is
  // released) and the barcodes waiting are not typed; both are said.
  void Stop();

  // Types `text` as if the port had sent it, through the one typing path (the type drivers
  // and benchmarks of each output use this, with no port).
  void TypeBarcode(const char* text) { HandOver(text); }
  // A barcode is in its pauses or keys, or waits for its turn.
  bool Typing() const { return !m_typist.Idle(); }
  std::size_t WaitingBarcodes() const { return m_typist.WaitingBarcodes(); }

  CBlueSerialCom& Serial() { return m_serial; }
  const CBlueSerialCom& Serial() const { return m_serial; }
  const ConnectionSupervisor& Supervisor() const { return m_supervisor; }
  bool Connected() const { return m_serial.m_bOpen != 0; }
  const DropReporter& Drops() const { return m_drops; }

 private:
  // A complete barcode to the typist, unless it repeats the last one within [DUPLICATE].
  void HandOver(const char* text);
  void Say(const std::string& line);
  // The session or the output may take keys again: a reason for dropping may have ended.
  void CheckTypingAgain();

  KeyboardApi& m_keyboard;
  Hooks m_hooks;
  SessionStateApi* m_session;
  DropReporter m_drops;
  ScannerSettings m_settings;
  int m_selected = 0;
  unsigned m_link = 0;  // counts the links closed: a barcode outliving its link is cut
  CBlueSerialCom m_serial;
  SerialWriter m_writer;
  BarcodeTypist m_typist;
  DuplicateWindow m_duplicates;
  ConnectionSupervisor m_supervisor;
  TimerApi& m_timers;
};

}  // namespace tolvane
