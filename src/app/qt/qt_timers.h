// Window timers on Qt's event loop: one QTimer per id, ticks dispatched on the GUI thread in
// turn with the other events. A busy thread gets one tick per timer when it comes back, not
// the ones it missed.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "platform/timer_api.h"

class QTimer;

namespace tolvane {

class QtTimers : public TimerApi {
 public:
  QtTimers();
  ~QtTimers() override;
  void SetSink(TimerSink* sink) { sink_ = sink; }

  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;
  // Ends every timer (the window is going away).
  void KillAll();
  bool IsRunning(unsigned id) const;

 private:
  TimerSink* sink_ = nullptr;
  std::map<unsigned, std::unique_ptr<QTimer>> timers_;
};

}  // namespace tolvane
