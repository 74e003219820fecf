// GLib's default main context served by a loop that is not GLib's own: the headless poll()
// loop and Qt's event loop (where its dispatcher is not the GLib one). D-Bus signals and
// answers, GSettings changes, descriptor watches and the back-ends' timers are all sources of
// that context; each host waits for what this asks, in its own way, and then lets it dispatch.
#pragma once

#include <glib.h>

#include <vector>

namespace tolvane {

class GlibContextPoll {
 public:
  GlibContextPoll();
  ~GlibContextPoll();
  GlibContextPoll(const GlibContextPoll&) = delete;
  GlibContextPoll& operator=(const GlibContextPoll&) = delete;

  // False when another thread owns the default context: it is served there, not here.
  bool Serving() const { return acquired_; }

  // Before the host sleeps: the descriptors GLib waits for (revents to be filled by the host)
  // and, in *timeoutMs, the longest sleep GLib allows (-1: no limit). Empty when not serving.
  std::vector<GPollFD>& Prepare(int* timeoutMs);
  // What the last Prepare gave, for the host to fill in revents.
  std::vector<GPollFD>& Polled() { return polled_; }
  // After the host woke, with the revents of what Prepare gave: dispatches what is ready.
  void Dispatch();
  // For a host that learns only that something may be ready: GLib looks for itself, without
  // waiting, and dispatches.
  void DispatchReady();

 private:
  GMainContext* context_;
  bool acquired_ = false;
  bool prepared_ = false;
  gint priority_ = 0;
  std::vector<GPollFD> polled_;
};

}  // namespace tolvane
