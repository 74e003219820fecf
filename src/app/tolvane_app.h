// The application object: owns what runs whether or not a window is shown (the engine, the
// settings store, the notices) and is the one owner of the timers. A window (the dialog) and
// the headless loop observe it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/dialog_host.h"
#include "app/notice_queue.h"
#include "app/run_setup.h"
#include "app/settings_store.h"
#include "platform/message_box.h"
#include "platform/timer_api.h"
#include "supervisor/engine.h"

namespace tolvane {

class CTolvaneDlg;

// A host that can run the dialog: creates the window (OnCreate), initialises it
// (OnInitDialog), shows it and runs until the dialog ends, then destroys the window
// (OnDestroy, timers ended). Returns the dialog's result.
class ModalDialogHost : public DialogHost {
 public:
  virtual int DoModal(CTolvaneDlg& dialog) = 0;
};

class CTolvaneApp : public TimerSink {
 public:
  // timers and messageBox: the host's, for the whole life of the application.
  CTolvaneApp(const RunSetup& setup, TimerApi& timers, MessageBoxApi& messageBox);
  ~CTolvaneApp() override;
  CTolvaneApp(const CTolvaneApp&) = delete;
  CTolvaneApp& operator=(const CTolvaneApp&) = delete;

  // Constructs the dialog on the host and runs it. Returns false, so that no message loop of
  // the application's own follows and the program ends.
  bool InitInstance(ModalDialogHost& host);
  // What the dialog's run gave: -1 when it could not start or its loop failed; the program
  // then exits non-zero so that a service manager sees the failure.
  int DialogResult() const { return m_nDialogResult; }

  // Reads the settings file, says what in it could not be used, and puts the settings in
  // force (saving them back).
  void LoadSettings();
  // The controls changed: their values go into force and into the file.
  int ApplyAndSave();
  // Starts the port watch and the auto-hide. False, said in a message box, when the platform
  // refused a timer: without the port watch the program would sit there and never connect.
  bool Start();
  void OnTimer(unsigned id) override;
  // The program is ending: a barcode being typed is cut and the waiting ones are said.
  void Stop();
  // Ends every timer the application set.
  void KillTimers();
  // Lets the port go at once (the session is ending; the process may be ended any moment).
  void ClosePort();

  NoticeQueue& Notices() { return m_notices; }
  // The auto-hide tick's work (the window hides to the tray); none without a window.
  void SetAutoHide(std::function<void()> hide) { m_autoHide = std::move(hide); }

  SettingsStore& Store() { return m_store; }
  const SettingsStore& Store() const { return m_store; }
  const RunSetup& Setup() const { return m_setup; }
  Engine& Core() { return m_engine; }
  const Engine& Core() const { return m_engine; }
  // The port list's index in force: the selection, or the last selected item while the
  // list has none.
  int PortInForce();

 private:
  // Names the port list's Bluetooth ports after their devices, as the last probe saw them.
  void UpdatePortLabels();

  RunSetup m_setup;
  TimerApi& m_timers;
  MessageBoxApi& m_messageBox;
  NoticeQueue m_notices;
  std::function<void()> m_autoHide;
  SettingsStore m_store;
  // The serial channel, the settings in force, the receive buffers and the keyboard layout.
  Engine m_engine;
  std::map<int, std::string> m_portLabels;
  int m_nDialogResult = 0;
};

}  // namespace tolvane
