// GLib's default main context served from the headless host's poll() loop, so that GSettings
// changes, D-Bus answers and the sources other back-ends add to that context are dispatched
// without a GMainLoop of their own.
#pragma once

#include <memory>

#include "platform/posix/timers/posix_timer_loop.h"

namespace tolvane {

std::unique_ptr<PollSources> MakeGlibPollSources();

}  // namespace tolvane
