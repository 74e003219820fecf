// Small pieces of GDBus use shared by the session's sources: answers to calls that were given
// up.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/glib/glib_dbus.h"

namespace tolvane {

// An answer to a call that was given up (the source went away, or the program ends): nothing
// of the object that asked may be touched. Frees the error then.
inline bool TakeCancelled(GError* error) {
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
  g_error_free(error);
  return true;
}

// Gives up the call that *pending stands for, if any.
inline void GiveUp(GCancellable** pending) {
  if (!*pending) return;
  g_cancellable_cancel(*pending);
  g_object_unref(*pending);
  *pending = nullptr;
}

// Reads made once the loop runs are answers that arrive as events: their limit only ends a
// wait nobody is blocked on.
inline constexpr int LATER_READ_LIMIT_MS = 10000;

}  // namespace tolvane
