/*
 * Lets a poll loop run by the caller serve GLib's default main context. Prepare appends the
 * descriptors GLib wants watched and may shorten the time-out; after the poll, Dispatch hands back
 * the results and runs what is ready. Members carry each round from one to the other, so Dispatch
 * needs the list its Prepare filled, in the same order.
 */
#include "platform/desktop/glib_poll.h"

#include <glib.h>

#include <algorithm>

namespace tolvane {
namespace {

class GlibPollSources : public PollSources {
 public:
  GlibPollSources() : context_(g_main_context_default()) {
    // The context then belongs to this thread, which must also make the later calls and the
    // release.
    acquired_ = g_main_context_acquire(context_) != FALSE;
  }
  ~GlibPollSources() override {
    if (acquired_) g_main_context_release(context_);
  }

  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    first_ = fds.size();
    count_ = 0;
    // Another thread owns the context: its sources are served there, not here.
    if (!acquired_) return;
    g_main_context_prepare(context_, &priority_);
    int glibTimeout = -1;
    int n = g_main_context_query(context_, priority_, &glibTimeout, polled_.data(),
                                 static_cast<gint>(polled_.size()));
    // The query returns the number needed even when the array is too small: 11 descriptors against
    // 8 slots give 11, and nothing is lost after the resize.
    if (n > static_cast<int>(polled_.size())) {
      polled_.resize(n);
      n = g_main_context_query(context_, priority_, &glibTimeout, polled_.data(), n);
    }
    count_ = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count_; ++i)
      fds.push_back(pollfd{polled_[i].fd, static_cast<short>(polled_[i].events), 0});
    if (glibTimeout >= 0)
      timeoutMs = timeoutMs < 0 ? glibTimeout : std::min(timeoutMs, glibTimeout);
  }

  void Dispatch(const std::vector<pollfd>& fds) override {
    if (!acquired_) return;
    for (std::size_t i = 0; i < count_; ++i)
      polled_[i].revents = static_cast<gushort>(fds[first_ + i].revents);
    if (g_main_context_check(context_, priority_, polled_.data(), static_cast<gint>(count_)))
      g_main_context_dispatch(context_);
  }

 private:
  GMainContext* context_;
  bool acquired_ = false;
  gint priority_ = 0;
  std::vector<GPollFD> polled_ = std::vector<GPollFD>(8);
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<PollSources> MakeGlibPollSources() {
  return std::make_unique<GlibPollSources>();
}

}  // namespace tolvane
