// GLib's default context served while only Qt's loop runs, with Qt's GLib dispatcher and with
// its own (QT_NO_GLIB=1): sources added from Qt code (a timeout, an idle, a descriptor) and a
// D-Bus signal on a private bus all reach their callbacks. Run once each way (see
// CMakeLists.txt).
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "app/qt/glib_context_pump.h"

namespace tolvane::testing {
namespace {

bool QtBuiltWithGlibAndAllowed() {
  const char* off = std::getenv("QT_NO_GLIB");
  return !(off && *off);
}

// Runs Qt's loop (and nothing else) until `done` holds or a generous limit passes.
bool RunQtUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

TEST(GlibContextPump, StartsOnlyWhereQtsDispatcherDoesNotServeGlib) {
  // Debian's Qt is built with GLib: its dispatcher serves the default context unless told not.
  EXPECT_EQ(QtServesGlibDefaultContext(), QtBuiltWithGlibAndAllowed());
  const auto pump = ServeGlibDefaultContext();
  EXPECT_EQ(pump == nullptr, QtBuiltWithGlibAndAllowed());
  if (pump) {
    EXPECT_TRUE(pump->Serving());
  }
}

TEST(GlibContextPump, SourcesAddedFromQtCodeAreDispatched) {
  const auto pump = ServeGlibDefaultContext();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool timedOut = false, idled = false, readable = false;
  // Added from a Qt callback, after the loop has armed itself: nothing wakes GLib for them.
  QTimer::singleShot(0, [&] {
    g_timeout_add(
        30, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
        &timedOut);
    g_idle_add([](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
               &idled);
    g_unix_fd_add(
        fds[0], G_IO_IN,
        [](gint, GIOCondition, gpointer flag) {
          return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE;
        },
        &readable);
  });
  QTimer::singleShot(60, [&] { ASSERT_EQ(write(fds[1], "x", 1), 1); });
  EXPECT_TRUE(RunQtUntil([&] { return timedOut && idled && readable; }))
      << "timeout " << timedOut << ", idle " << idled << ", descriptor " << readable;
  close(fds[0]);
  close(fds[1]);
}

TEST(GlibContextPump, DBusSignalArrives) {
  const auto pump = ServeGlibDefaultContext();
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(connection, nullptr) << error->message;
  bool received = false;
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection, nullptr, "org.example.Tolvane", "Ping", "/org/example/Tolvane", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer flag) { *static_cast<bool*>(flag) = true; },
      &received, nullptr);
  QTimer::singleShot(20, [&] {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/example/Tolvane",
                                  "org.example.Tolvane", "Ping", nullptr, nullptr);
  });
  EXPECT_TRUE(RunQtUntil([&] { return received; }));
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
