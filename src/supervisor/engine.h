// The whole road of a barcode without a window: channel, supervisor, emitter and the
// settings in force, wired the way the main dialog wires them. Tests, benchmarks and the
// headless host drive it; the dialog later owns the same pieces as its own members.
#pragma once

#include <functional>

#include "common/scanner_settings.h"
#include "platform/keyboard_api.h"
#include "platform/serial_api.h"
#include "platform/timer_api.h"
#include "serial/blue_serial_com.h"
#include "supervisor/connection_supervisor.h"

namespace tolvane {

class Engine : public TimerSink {
 public:
  Engine(SerialApi& serial, DeviceNameApi& names, KeyboardApi& keyboard, TimerApi& timers,
         std::function<void()> hide = {});

  // The settings in force; the owner writes them (the dialog's ApplyAndSave does).
  ScannerSettings& Settings() { return m_settings; }
  // Selects the port list's index (0 "none", 1..255 COM<n>, -1 nothing) and rebuilds
  // comName from it, as a change of the selection does.
  void SelectPort(int index);
  int SelectedPort() const { return m_selected; }

  // Starts the port-watch timer and the one-shot auto-hide timer, as the end of the
  // dialog's initialisation does. False when the platform refused a timer.
  bool Start();
  void OnTimer(unsigned id) override { m_supervisor.OnTimer(id); }

  CBlueSerialCom& Serial() { return m_serial; }
  const ConnectionSupervisor& Supervisor() const { return m_supervisor; }
  bool Connected() const { return m_serial.m_bOpen != 0; }

 private:
  KeyboardApi& m_keyboard;
  TimerApi& m_timers;
  ScannerSettings m_settings;
  int m_selected = 0;
  Hkl m_hkl = 0;
  CBlueSerialCom m_serial;
  ConnectionSupervisor m_supervisor;
};

}  // namespace tolvane
