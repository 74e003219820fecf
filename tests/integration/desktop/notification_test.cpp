// Notifications on a private session bus, served by a stand-in for the desktop's notification
// service: every text arrives, as valid UTF-8, whatever bytes it was made of.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_notification.h"

namespace tolvane {
namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The service on a thread of its own, as the desktop's is a process of its own.
class FakeNotifications {
 public:
  explicit FakeNotifications(const std::string& address) {
    std::mutex m;
    std::unique_lock<std::mutex> lock(m);
    std::condition_variable ready;
    thread_ = std::thread([this, address, &m, &ready] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotifications::OnCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      {
        std::lock_guard<std::mutex> hold(m);
        started_ = true;
      }
      ready.notify_one();
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      g_object_unref(bus);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    ready.wait(lock, [this] { return started_; });
  }
  ~FakeNotifications() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return texts_;
  }

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeNotifications*>(self);
    const char *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &title);
    g_variant_get_child(parameters, 4, "&s", &body);
    // A service may refuse a notification (too many at once): this one refuses those that ask.
    if (std::string(body) == "refuse") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", "too many");
      return;
    }
    {
      std::lock_guard<std::mutex> hold(fake->mutex_);
      fake->texts_.insert(fake->texts_.end(), {app, title, body});
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool started_ = false;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Serves the test thread's default main context, where the answers arrive, until `done`.
bool LoopUntil(const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// A private session bus for one test, with the variables a client finds it by.
class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  std::string Address() const { return g_test_dbus_get_bus_address(bus_); }

 private:
  GTestDBus* bus_;
};

TEST(DesktopNotification, EveryTextArrivesAsValidUtf8) {
  PrivateBus bus;
  FakeNotifications service(bus.Address());
  std::vector<std::string> failures;
  DesktopNotifier notifier("Tolvane", [&](const std::string& why) { failures.push_back(why); });
  const struct {
    const char* name;
    std::string title, body;
    std::vector<std::string> arrives;  // app, title, body
  } cases[] = {
      {"plain text", "Tolvane", "COM5 connected", {"Tolvane", "Tolvane", "COM5 connected"}},
      {"a setting's bad bytes",
       "Tolvane",
       "[KEYDELAY] \"\xc3\x28\xff\" is not a whole number",
       {"Tolvane", "Tolvane", "[KEYDELAY] \"\xEF\xBF\xBD(\xEF\xBF\xBD\" is not a whole number"}},
      {"a cut character in the title",
       "Gun \xe2\x82",
       "caf\xc3\xa9",
       {"Tolvane", "Gun \xEF\xBF\xBD\xEF\xBF\xBD", "caf\xc3\xa9"}},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier.Send(c.title, c.body);
    want.insert(want.end(), c.arrives.begin(), c.arrives.end());
    // Each answer comes back on the loop; Send itself returns at once.
    EXPECT_TRUE(LoopUntil([&] { return service.Texts().size() == want.size(); }));
  }
  EXPECT_EQ(service.Texts(), want);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(DesktopNotification, WhyNothingWasShownIsSaidOncePerChange) {
  PrivateBus bus;
  std::vector<std::string> failures;
  auto settle = [] {
    // Time for answers that should say nothing to come back (they would have said it by now).
    const gint64 end = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
    while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  };
  {
    DesktopNotifier notifier("Tolvane", [&](const std::string& why) { failures.push_back(why); });
    // Sent one after another without waiting: three refusals, one line.
    for (const char* text : {"one", "two", "three"}) notifier.Send("Tolvane", text);
    ASSERT_TRUE(LoopUntil([&] { return !failures.empty(); }));
    settle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("the notification service did not take it: "), std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("org.freedesktop.Notifications"), std::string::npos) << failures[0];

    FakeNotifications service(bus.Address());
    notifier.Send("Tolvane", "four");
    EXPECT_TRUE(LoopUntil([&] { return service.Texts().size() == 3; }));
    // Another reason is said; after a notification got through, the same one is said again.
    notifier.Send("Tolvane", "refuse");
    notifier.Send("Tolvane", "refuse");
    ASSERT_TRUE(LoopUntil([&] { return failures.size() >= 2; }));
    settle();
    notifier.Send("Tolvane", "five");
    EXPECT_TRUE(LoopUntil([&] { return service.Texts().size() == 6; }));
    notifier.Send("Tolvane", "refuse");
    ASSERT_TRUE(LoopUntil([&] { return failures.size() >= 3; }));
    settle();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_NE(failures[1].find("too many"), std::string::npos) << failures[1];
    EXPECT_EQ(failures[2], failures[1]);
    EXPECT_EQ(service.Texts(), (std::vector<std::string>{"Tolvane", "Tolvane", "four", "Tolvane",
                                                         "Tolvane", "five"}));
    // Answers still on their way when the notifier goes say nothing and touch nothing.
    notifier.Send("Tolvane", "refuse");
  }
  settle();
  EXPECT_EQ(failures.size(), 3u);
}

}  // namespace
}  // namespace tolvane
