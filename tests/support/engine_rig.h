// The engine's own wiring on the sim platform, with a session the test drives and the typing
// notices kept: a scanner on COM5, connected once Connect() has run.
#pragma once

#include <string>
#include <vector>

#include "platform/session/session_state_machine.h"
#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "supervisor/engine.h"

namespace tolvane {

struct EngineRig {
  // Opens COM5 with the settings in force; they are the test's to set before.
  void Connect() {
    timers.AddSource(&line);
    engine.SelectPort(5);
    line.Appear("COM5", 0);
    engine.Start();
    timers.RunUntil(1'500'000, engine);
  }

  sim::VirtualClock clock;
  sim::SimSerial line{clock};
  sim::SimTimers timers{clock};
  sim::RecorderKeyboard keyboard{clock};
  SessionStateMachine session{[this] { return clock.NowUs() / 1000; }};
  std::vector<std::string> notices;
  std::vector<ConnectionStatus> statuses;
  Engine engine{line,
                &line,
                keyboard,
                timers,
                [this] {
                  Engine::Hooks hooks;
                  hooks.typingNotice = [this](const std::string& l) { notices.push_back(l); };
                  hooks.statusChanged = [this](const ConnectionStatus& s) {
                    statuses.push_back(s);
                  };
                  return hooks;
                }(),
                &session};
};

}  // namespace tolvane
