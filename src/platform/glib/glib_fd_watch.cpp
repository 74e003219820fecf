#include "platform/glib/glib_fd_watch.h"

#include <glib-unix.h>

#include <utility>

namespace tolvane {

bool GlibFdWatch::Watch(int fd, std::function<void()> ready) {
  return Add(fd, G_IO_IN, std::move(ready));
}

bool GlibFdWatch::WatchWritable(int fd, std::function<void()> ready) {
  return Add(fd, G_IO_OUT, std::move(ready));
}

bool GlibFdWatch::Add(int fd, unsigned condition, std::function<void()> ready) {
  Stop();
  if (fd < 0 || !ready) return false;
  ready_ = std::move(ready);
  source_ = g_unix_fd_add(
      fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition condition, gpointer self) -> gboolean {
        return Dispatch(fd, condition, self);
      },
      this);
  return source_ != 0;
}

void GlibFdWatch::Stop() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  ready_ = nullptr;
}

int GlibFdWatch::Dispatch(int /*fd*/, unsigned /*condition*/, void* self) {
  auto* watch = static_cast<GlibFdWatch*>(self);
  const unsigned source = watch->source_;
  // A copy: the reader may stop this watch, or close the descriptor, from inside.
  const std::function<void()> ready = watch->ready_;
  if (ready) ready();
  // Stopped from inside: the source is already removed, and GLib must not remove it again.
  return watch->source_ == source && source != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace tolvane
