#include "platform/glib/glib_timers.h"

#include <glib.h>

namespace tolvane {

GlibTimers::~GlibTimers() {
  for (const auto& [id, source] : sources_) g_source_remove(source);
}

bool GlibTimers::SetTimer(unsigned id, unsigned periodMs) {
  KillTimer(id);
  // GLib counts the next tick from the dispatch of this one: a tick missed while the loop was
  // busy is not made up.
  const guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, periodMs, [](gpointer data) -> gboolean { return OnTick(data); },
      new Tick{this, id}, [](gpointer data) { delete static_cast<Tick*>(data); });
  if (source == 0) return false;
  sources_[id] = source;
  return true;
}

bool GlibTimers::KillTimer(unsigned id) {
  const auto found = sources_.find(id);
  if (found == sources_.end()) return false;
  g_source_remove(found->second);
  sources_.erase(found);
  return true;
}

int GlibTimers::OnTick(void* data) {
  const Tick tick = *static_cast<Tick*>(data);
  // The sink may kill or restart this timer, or destroy the timers altogether: GLib keeps the
  // source's data until this returns, and whatever it returns for a removed source is ignored.
  tick.self->sink_.OnTimer(tick.id);
  return G_SOURCE_CONTINUE;
}

}  // namespace tolvane
