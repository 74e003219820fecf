// Notifications on a private session bus, served by a stand-in for the desktop's notification
// service: every text arrives, as valid UTF-8, whatever bytes it was made of.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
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

// The service on a thread of its own: SendDesktopNotification waits for its answer.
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

TEST(DesktopNotification, EveryTextArrivesAsValidUtf8) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    FakeNotifications service(g_test_dbus_get_bus_address(bus));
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
      std::string error;
      EXPECT_TRUE(SendDesktopNotification("Tolvane", c.title, c.body, &error)) << error;
      want.insert(want.end(), c.arrives.begin(), c.arrives.end());
    }
    EXPECT_EQ(service.Texts(), want);
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tolvane
