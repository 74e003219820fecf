// GLib's default context served by the headless loop: a descriptor source and a timeout
// source both run while the loop waits on its own timers, and the loop still stops on its
// wake-up descriptor.
#include "platform/desktop/glib_poll.h"

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tolvane {
namespace {

struct NoTicks : TimerSink {
  int ticks = 0;
  void OnTimer(unsigned) override { ++ticks; }
};

struct Seen {
  int wakeWrite = -1;
  std::string fromFd;
  bool timedOut = false;
};

gboolean OnReadable(gint fd, GIOCondition, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  char buffer[16] = {};
  const ssize_t n = read(fd, buffer, sizeof buffer);
  seen->fromFd.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return G_SOURCE_REMOVE;
}

gboolean OnTimeout(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->timedOut = true;
  // What a D-Bus reply handler would do to end a wait: the loop's own wake-up.
  EXPECT_EQ(write(seen->wakeWrite, "x", 1), 1);
  return G_SOURCE_REMOVE;
}

TEST(GlibPollSources, SourcesOfTheDefaultContextRunInsideTheTimerLoop) {
  int wake[2], data[2];
  ASSERT_EQ(pipe(wake), 0);
  ASSERT_EQ(pipe(data), 0);
  Seen seen;
  seen.wakeWrite = wake[1];
  ASSERT_EQ(write(data[1], "ping", 4), 4);
  const guint fdSource = g_unix_fd_add(data[0], G_IO_IN, OnReadable, &seen);
  const guint timeout = g_timeout_add(30, OnTimeout, &seen);

  PosixTimerLoop loop;
  const auto glib = MakeGlibPollSources();
  loop.AddPollSources(glib.get());
  NoTicks sink;
  loop.SetTimer(1, 60000);
  EXPECT_TRUE(loop.Run(sink, wake[0]));

  EXPECT_EQ(seen.fromFd, "ping");
  EXPECT_TRUE(seen.timedOut);
  EXPECT_EQ(sink.ticks, 0);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, fdSource), nullptr);
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timeout), nullptr);
  for (int fd : {wake[0], wake[1], data[0], data[1]}) close(fd);
}

}  // namespace
}  // namespace tolvane
