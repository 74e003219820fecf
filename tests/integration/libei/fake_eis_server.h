// An EIS server of the tests' own: one seat with one keyboard whose keymap holds the given
// layouts as groups, the compositor's active group among them; it decodes the keys it gets
// with that keymap and group, as a compositor would. Runs on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct eis;
struct eis_event;
struct eis_seat;

namespace tolvane::testing {

class FakeEisServer {
 public:
  // layouts: "us", "us,de", ... compiled by xkbcommon; or any other text, sent as the keymap
  // as it is (for a keymap the client must reject) when `rawKeymap` is set.
  FakeEisServer(std::string layouts, std::uint32_t activeGroup, bool rawKeymap = false);
  ~FakeEisServer();

  // A client end of a new connection (what ConnectToEIS hands out); -1 when none can be made.
  int NewClientFd();
  // What the keys typed (UTF-8, Return as "\n"), over every connection.
  std::string Text();
  // Removes the keyboard device of every client, as a compositor that restarts does; or, with
  // addAnother, offers a new one on the same seat, as one whose keymap changed does.
  void RemoveDevices(bool addAnother = false);
  bool WaitFor(const std::function<bool()>& done);
  // Locks another group of the same keymap for the keys that follow, telling the client
  // nothing, as GNOME does when the user switches input sources.
  void SetActiveGroup(std::uint32_t group) { activeGroup_ = group; }

 private:
  void Serve();
  void OnEvent(eis_event* event);
  void AddKeyboard(eis_seat* seat);
  std::string KeymapText() const;

  std::string layouts_;
  std::atomic<std::uint32_t> activeGroup_;
  bool rawKeymap_;
  eis* eis_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Requests from the test's thread, served by the server's (under mutex_).
  bool wantFd_ = false;
  int fd_ = -1;
  bool wantRemove_ = false;
  bool addAnother_ = false;
  std::string text_;
};

}  // namespace tolvane::testing
