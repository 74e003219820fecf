// GLib's default context served by the headless loop: a descriptor source and a timeout
// source both run while the loop waits on its own timers, and the loop still stops on its
// wake-up descriptor; more descriptors than a first guess holds are all polled; the back-ends'
// GLib timers tick there, and a tick may kill, restart or destroy its own timers.
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/glib/glib_poll_sources.h"
#include "platform/glib/glib_timers.h"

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

TEST(GlibPollSources, EveryDescriptorIsPolledHoweverMany) {
  constexpr int kPipes = 20;
  std::vector<int> ends;
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  struct Reads {
    int left = kPipes;
    int wakeWrite = -1;
  } reads;
  reads.wakeWrite = wake[1];
  for (int i = 0; i < kPipes; ++i) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ends.insert(ends.end(), {p[0], p[1]});
    ASSERT_EQ(write(p[1], "x", 1), 1);
    g_unix_fd_add(
        p[0], G_IO_IN,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
          auto* r = static_cast<Reads*>(data);
          char c;
          EXPECT_EQ(read(fd, &c, 1), 1);
          if (--r->left == 0) {
            EXPECT_EQ(write(r->wakeWrite, "x", 1), 1);
          }
          return G_SOURCE_REMOVE;
        },
        &reads);
  }
  PosixTimerLoop loop;
  const auto glib = MakeGlibPollSources();
  loop.AddPollSources(glib.get());
  NoTicks sink;
  // A limit, should a descriptor never be served: the test then fails instead of hanging.
  loop.SetTimer(1, 5000);
  EXPECT_TRUE(loop.Run(sink, wake[0]));
  EXPECT_EQ(reads.left, 0);
  EXPECT_EQ(sink.ticks, 0);
  for (int fd : ends) close(fd);
  for (int fd : wake) close(fd);
}

// What a back-end does from its own ticks: a one-off (killed in its tick), a pace that changes
// (restarted in its tick), and an owner that goes away in a tick.
struct TimerOwner : TimerSink {
  std::unique_ptr<GlibTimers> timers = std::make_unique<GlibTimers>(*this);
  std::vector<unsigned> ticks;
  int wakeWrite = -1;
  void OnTimer(unsigned id) override {
    ticks.push_back(id);
    if (id == 1) timers->KillTimer(1);
    if (id == 2 && ticks.size() < 4) timers->SetTimer(2, 5);
    if (id == 2 && ticks.size() >= 4) {
      timers.reset();
      EXPECT_EQ(write(wakeWrite, "x", 1), 1);
    }
  }
};

TEST(GlibTimers, TicksOnTheLoopAndMayChangeThemselves) {
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  TimerOwner owner;
  owner.wakeWrite = wake[1];
  ASSERT_TRUE(owner.timers->SetTimer(1, 1));
  ASSERT_TRUE(owner.timers->SetTimer(2, 20));
  EXPECT_FALSE(owner.timers->KillTimer(3));

  PosixTimerLoop loop;
  const auto glib = MakeGlibPollSources();
  loop.AddPollSources(glib.get());
  NoTicks sink;
  loop.SetTimer(1, 5000);
  EXPECT_TRUE(loop.Run(sink, wake[0]));
  const std::vector<unsigned> expected{1, 2, 2, 2};
  EXPECT_EQ(owner.ticks, expected);
  EXPECT_EQ(owner.timers, nullptr);
  EXPECT_EQ(sink.ticks, 0);
  for (int fd : wake) close(fd);
}

}  // namespace
}  // namespace tolvane
