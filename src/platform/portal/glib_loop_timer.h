// The portal keyboard's timer on GLib's default main context, which the program's loop serves.
#pragma once

#include <memory>

#include "platform/portal/portal_keyboard.h"

namespace tolvane {

std::unique_ptr<LoopTimer> MakeGlibLoopTimer();

}  // namespace tolvane
