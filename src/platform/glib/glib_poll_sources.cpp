/*
 * Appends GLib's descriptors to the host's poll list, shortens the timeout to suit GLib, then
 * copies the results back by position before dispatching.
 */
#include "platform/glib/glib_poll_sources.h"

#include <algorithm>

#include "platform/glib/glib_context_poll.h"

namespace tolvane {
namespace {

class GlibPollSources : public PollSources {
 public:
  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    first_ = fds.size();
    int glibTimeout = -1;
    const std::vector<GPollFD>& polled = glib_.Prepare(&glibTimeout);
    // Another thread owns the context: nothing of it is polled here.
    for (const GPollFD& p : polled) fds.push_back(pollfd{p.fd, static_cast<short>(p.events), 0});
    // Negative means no limit: -1 with GLib's 50 gives 50, while 20 with 50 stays 20.
    if (glibTimeout >= 0)
      timeoutMs = timeoutMs < 0 ? glibTimeout : std::min(timeoutMs, glibTimeout);
  }

  void Dispatch(const std::vector<pollfd>& fds) override {
    std::vector<GPollFD>& polled = glib_.Polled();
    // Relies on the entries still standing where Prepare appended them: with first_ at 2,
    // polled[0] reads fds[2].
    for (std::size_t i = 0; i < polled.size(); ++i)
      polled[i].revents = static_cast<gushort>(fds[first_ + i].revents);
    glib_.Dispatch();
  }

 private:
  GlibContextPoll glib_;
  std::size_t first_ = 0;
};

}  // namespace

std::unique_ptr<PollSources> MakeGlibPollSources() {
  return std::make_unique<GlibPollSources>();
}

}  // namespace tolvane
