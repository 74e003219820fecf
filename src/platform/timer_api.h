// Window-timer semantics for hosts without Win32 timers: ticks are delivered on the UI
// thread one at a time, at most one pending per timer, and ticks missed while the thread
// was busy are not made up (the next one falls due one period after the last dispatch).
#pragma once

namespace tolvane {

class TimerSink {
 public:
  virtual ~TimerSink() = default;
  virtual void OnTimer(unsigned id) = 0;
};

class TimerApi {
 public:
  virtual ~TimerApi() = default;
  // Starts or restarts timer id with the given period. Returns false on failure.
  virtual bool SetTimer(unsigned id, unsigned periodMs) = 0;
  virtual bool KillTimer(unsigned id) = 0;
};

}  // namespace tolvane
