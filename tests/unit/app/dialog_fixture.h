// The main dialog on the sim platform: virtual time, scripted serial ports, recorded keys,
// files in memory, and a fake window system that journals what the dialog asks of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/tolvane_dlg.h"
#include "fake_host.h"
#include "platform/session/session_state_machine.h"
#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "settings/memory_file_api.h"

namespace tolvane::testing {

inline constexpr const char* kDefaultText =
    "[COM]\r\nnone\r\n[TERMI1]\r\n{ENTER}\r\n[TERMI2]\r\n{NONE}\r\n[TIMES1]\r\n1\r\n"
    "[TIMES2]\r\n1\r\n[BARTERM]\r\n13\r\n[CUTTERM]\r\n1\r\n[FILTERLF]\r\n1\r\n[FEEDBACK]\r\n1\r\n";

class JournalTimers : public TimerApi {
 public:
  JournalTimers(sim::SimTimers& inner, std::vector<std::string>& journal)
      : inner_(inner), journal_(journal) {}
  bool SetTimer(unsigned id, unsigned periodMs) override {
    journal_.push_back("SetTimer " + std::to_string(id) + " " + std::to_string(periodMs));
    return inner_.SetTimer(id, periodMs);
  }
  bool KillTimer(unsigned id) override {
    journal_.push_back("KillTimer " + std::to_string(id));
    return inner_.KillTimer(id);
  }

 private:
  sim::SimTimers& inner_;
  std::vector<std::string>& journal_;
};

// Counts the saves that reached the settings file (a save replaces it in one step).
class JournalFiles : public MemoryFileApi {
 public:
  explicit JournalFiles(std::vector<std::string>& journal) : journal_(journal) {}
  int saves = 0;
  bool RenameOver(const std::string& from, const std::string& to) override {
    const bool ok = MemoryFileApi::RenameOver(from, to);
    if (ok) {
      ++saves;
      journal_.push_back("save");
    }
    return ok;
  }

 private:
  std::vector<std::string>& journal_;
};

class RecordingMessages : public MessageBoxApi {
 public:
  std::vector<std::string> shown;
  void AfxMessageBox(const std::string& text) override { shown.push_back(text); }
};

class DialogFixture {
 public:
  std::vector<std::string> journal;
  sim::VirtualClock clock;
  sim::SimSerial serial{clock};
  sim::SimTimers simTimers{clock};
  JournalTimers timers{simTimers, journal};
  sim::RecorderKeyboard keyboard{clock};
  JournalFiles files{journal};
  RecordingMessages messages;
  FakeHost host{journal};
  SessionStateMachine session{[this] { return clock.NowUs() / 1000; }};
  const std::string iniPath = "/home/user/.config/tolvane/tolvane.ini";
  // The pauses the command line names.
  PacingOverride commandLine;
  // --control-keys.
  std::optional<ControlKeys> controlKeysOption;
  // --strip-aim, --duplicate-ms, --replace, --template.
  ShapingOverride shapingOption;
  std::unique_ptr<CTolvaneApp> app;
  std::unique_ptr<CTolvaneDlg> dlg;

  // The wiring main uses: the setup, then the application on the host's timers; a window
  // (Create) observes it.
  CTolvaneApp& CreateApp() {
    dlg.reset();  // the dialog leaves the application it observes first
    app = std::make_unique<CTolvaneApp>(RunSetup{.serial = serial,
                                                 .deviceNames = &serial,
                                                 .keyboard = keyboard,
                                                 .files = files,
                                                 .iniPath = iniPath,
                                                 .session = &session,
                                                 .pacing = commandLine,
                                                 .controlKeys = controlKeysOption,
                                                 .shaping = shapingOption},
                                        timers, messages);
    return *app;
  }
  template <typename Dialog = CTolvaneDlg>
  Dialog& Create() {
    CreateApp();
    auto made = std::make_unique<Dialog>(host, *app);
    Dialog& ref = *made;
    dlg = std::move(made);
    return ref;
  }
  // The window is created and initialised, as DoModal does before the window shows.
  template <typename Dialog = CTolvaneDlg>
  Dialog& Start() {
    Dialog& d = Create<Dialog>();
    d.OnCreate(0);
    d.OnInitDialog();
    return d;
  }

  std::string File() { return files.files[iniPath]; }
  void RunForMs(std::uint64_t ms) { simTimers.RunUntil(clock.NowUs() + ms * 1000, *app); }

  // What the host reports for the user's actions.
  void UserSelect(int id, int index) {
    host.Combo(id).SetCurSel(index);
    dlg->OnSettingChanged();
  }
  void UserClick(int id) {
    CheckBoxModel& box = host.Check(id);
    box.SetCheck(box.GetCheck() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    dlg->OnSettingChanged();
  }
};

}  // namespace tolvane::testing
