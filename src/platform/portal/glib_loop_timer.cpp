#include "platform/portal/glib_loop_timer.h"

#include <glib.h>

#include <utility>

namespace tolvane {
namespace {

class GlibLoopTimer : public LoopTimer {
 public:
  ~GlibLoopTimer() override { Stop(); }

  void Start(std::uint32_t ms, std::function<void()> fired) override {
    Stop();
    fired_ = std::move(fired);
    source_ = g_timeout_add(ms, OnFired, this);
  }

  void Stop() override {
    if (source_) g_source_remove(source_);
    source_ = 0;
  }

 private:
  static gboolean OnFired(gpointer data) {
    auto* self = static_cast<GlibLoopTimer*>(data);
    self->source_ = 0;
    // The callback may start the timer again, or destroy its owner: it is moved out first.
    auto fired = std::move(self->fired_);
    fired();
    return G_SOURCE_REMOVE;
  }

  guint source_ = 0;
  std::function<void()> fired_;
};

}  // namespace

std::unique_ptr<LoopTimer> MakeGlibLoopTimer() {
  return std::make_unique<GlibLoopTimer>();
}

}  // namespace tolvane
