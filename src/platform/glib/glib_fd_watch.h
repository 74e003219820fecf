// A descriptor watched on GLib's default main context, which the headless loop and Qt's event
// loop both serve: `ready` runs on the loop's thread whenever the descriptor is readable (or,
// with WatchWritable, writable) or has hung up, until Stop or destruction.
#pragma once

#include <functional>

namespace tolvane {

class GlibFdWatch {
 public:
  GlibFdWatch() = default;
  ~GlibFdWatch() { Stop(); }
  GlibFdWatch(const GlibFdWatch&) = delete;
  GlibFdWatch& operator=(const GlibFdWatch&) = delete;

  // Replaces any earlier watch. False when GLib refused the source.
  bool Watch(int fd, std::function<void()> ready);
  // The same for room to write: a peer that stopped reading has taken some again.
  bool WatchWritable(int fd, std::function<void()> ready);
  void Stop();
  bool Watching() const { return source_ != 0; }

 private:
  bool Add(int fd, unsigned condition, std::function<void()> ready);
  static int Dispatch(int fd, unsigned condition, void* self);

  unsigned source_ = 0;
  std::function<void()> ready_;
};

}  // namespace tolvane
