/*
 * Splits one turn of GLib's default main context around a wait that the host does: Prepare
 * collects descriptors and a timeout, the host polls and fills in revents, and Dispatch checks
 * them and runs what is ready.
 */
#include "platform/glib/glib_context_poll.h"

namespace tolvane {

GlibContextPoll::GlibContextPoll()
    : context_(g_main_context_default()), acquired_(g_main_context_acquire(context_) != FALSE) {}

GlibContextPoll::~GlibContextPoll() {
  if (acquired_) g_main_context_release(context_);
}

std::vector<GPollFD>& GlibContextPoll::Prepare(int* timeoutMs) {
  *timeoutMs = -1;
  polled_.clear();
  prepared_ = false;
  if (!acquired_) return polled_;
  g_main_context_prepare(context_, &priority_);
  // As many descriptors as GLib has: asked again with room for all when the first ask was short.
  polled_.resize(8);
  gint n = g_main_context_query(context_, priority_, timeoutMs, polled_.data(),
                                static_cast<gint>(polled_.size()));
  if (n > static_cast<gint>(polled_.size())) {
    polled_.resize(static_cast<std::size_t>(n));
    n = g_main_context_query(context_, priority_, timeoutMs, polled_.data(), n);
  }
  // Three descriptors leave 3 of the 8 entries, so the host polls no blank ones.
  polled_.resize(static_cast<std::size_t>(n));
  prepared_ = true;
  return polled_;
}

void GlibContextPoll::Dispatch() {
  if (!prepared_) return;
  prepared_ = false;
  if (g_main_context_check(context_, priority_, polled_.data(), static_cast<gint>(polled_.size())))
    g_main_context_dispatch(context_);
}

void GlibContextPoll::DispatchReady() {
  if (!acquired_) return;
  // The iteration does its own prepare and check, so a later Dispatch must not use the older
  // results.
  prepared_ = false;
  g_main_context_iteration(context_, FALSE);
}

}  // namespace tolvane
