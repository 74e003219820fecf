// Window-timer semantics on GLib's default main context, which the headless loop and Qt's loop
// both serve: for a back-end that paces work of its own (the portal's renewals) beside the
// host's timers. Ticks go to the sink given at construction.
#pragma once

#include <map>

#include "platform/timer_api.h"

namespace tolvane {

class GlibTimers final : public TimerApi {
 public:
  explicit GlibTimers(TimerSink& sink) : sink_(sink) {}
  ~GlibTimers() override;
  GlibTimers(const GlibTimers&) = delete;
  GlibTimers& operator=(const GlibTimers&) = delete;

  bool SetTimer(unsigned id, unsigned periodMs) override;
  bool KillTimer(unsigned id) override;

 private:
  struct Tick {
    GlibTimers* self;
    unsigned id;
  };
  static int OnTick(void* data);

  TimerSink& sink_;
  // The GLib source of each running timer.
  std::map<unsigned, unsigned> sources_;
};

}  // namespace tolvane
