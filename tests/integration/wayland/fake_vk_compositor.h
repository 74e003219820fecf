// A Wayland server of the tests' own that offers a seat and the virtual-keyboard manager and
// reads the keys it is sent the way a compositor does: with the keymap and the modifiers the
// client uploaded. It runs on a thread of its own, on a private socket.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct wl_display;

namespace tolvane::testing {

class FakeVkCompositor {
 public:
  // Without the manager it is a compositor such as GNOME's, which offers no virtual keyboard.
  explicit FakeVkCompositor(bool offerManager = true);
  ~FakeVkCompositor();

  // The name a client gives wl_display_connect.
  const std::string& SocketName() const { return socket_; }

  // What the keys typed (UTF-8, Return as "\n"), from every client so far. Problems are
  // written in brackets: "[no keymap]", "[keymap rejected]".
  std::string Text();
  // What the last device's current keymap types for an evdev key with nothing held: what a
  // key of a real keyboard that shares the device's keymap would give now.
  std::string TypeWithCurrentKeymap(int evdev);
  // Drops every client, as a compositor that ends does; later clients are served again.
  void DropClients();
  // Stops reading from the clients (a compositor that hangs), or reads again.
  void PauseReading(bool paused) { paused_ = paused; }
  // Polls `done` on the test's thread until it holds or `timeout` passes.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(3));

  struct Device;
  friend struct Handlers;

 private:
  void Serve();
  void Record(const std::string& what);

  std::string socket_;
  wl_display* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropRequested_{false};
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::thread thread_;
  // Guarded by mutex_.
  std::string text_;
  std::string lastKeymap_;
};

}  // namespace tolvane::testing
