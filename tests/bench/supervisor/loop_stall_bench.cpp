// How long the one loop is held at a time while barcodes are typed at full speed on a real
// output: the whole engine on the Linux serial back-end (a pseudo-terminal plays the scanner,
// its descriptor watched on GLib's default context), the keep-alive running, the same port
// trickling the next barcode a byte every 2 ms while one is typed, and one barcode in ten
// holding a character no key of the US layout makes (é). Prints the longest turn of the loop
// and the handler that took it, the 99th percentile of all turns, and the typing rate (the
// barcode's characters over the time from its first key to its last).
// Usage: loop_stall_bench trace|x11|wayland-vk [BARCODES] [CHARS]
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluez/linux_serial.h"
#include "platform/glib/glib_poll_sources.h"
#include "platform/posix/serial/port_map.h"
#include "platform/posix/timers/posix_timer_loop.h"
#include "platform/trace/trace_keyboard.h"
#include "platform/wayland/wayland_vk_keyboard.h"
#include "platform/x11/x11_keyboard.h"
#include "supervisor/engine.h"
#include "support/first_key_clock.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

struct Turn {
  double ms;
  std::string handler;
};

std::vector<Turn> turns;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

const char* TimerName(unsigned id) {
  switch (id) {
    case TIMER_PORT_WATCH:
      return "port watch (keep-alive)";
    case TIMER_RECEIVE:
      return "receive tick";
    case TIMER_TYPING:
      return "typing (pause, gate or slice)";
    case TIMER_WRITE:
    case TIMER_WRITE_DEADLINE:
      return "serial writer";
    case TIMER_PARTIAL:
      return "partial barcode";
    default:
      return "other timer";
  }
}

// Times every tick the loop hands the engine.
class TimedSink : public TimerSink {
 public:
  explicit TimedSink(Engine& engine) : engine_(engine) {}
  void OnTimer(unsigned id) override {
    const auto t0 = Clock::now();
    engine_.OnTimer(id);
    turns.push_back({MsSince(t0), TimerName(id)});
  }

 private:
  Engine& engine_;
};

// Times every dispatch of GLib's sources: the port's watch (a read) and the outputs' own.
class TimedSources : public PollSources {
 public:
  explicit TimedSources(std::unique_ptr<PollSources> inner) : inner_(std::move(inner)) {}
  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    inner_->Prepare(fds, timeoutMs);
  }
  void Dispatch(const std::vector<pollfd>& fds) override {
    const auto t0 = Clock::now();
    inner_->Dispatch(fds);
    turns.push_back({MsSince(t0), "GLib sources (the port's watch: a read)"});
  }

 private:
  std::unique_ptr<PollSources> inner_;
};

// The keys of each barcode, from its first to its last (the feedback byte's gap before them
// is not typing), and how many characters it had.
class KeyTimer : public FirstKeyClock {
 public:
  using FirstKeyClock::FirstKeyClock;
  TypingGate BeginTyping() override {
    first_ = true;
    return FirstKeyClock::BeginTyping();
  }
  void KeyEvent(std::uint8_t vk, bool up) override {
    Mark();
    FirstKeyClock::KeyEvent(vk, up);
  }
  bool TypeCharByOtherMeans(unsigned char ch) override {
    Mark();
    return FirstKeyClock::TypeCharByOtherMeans(ch);
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override {
    Mark();
    return FirstKeyClock::TypeUnicodeByOtherMeans(ch);
  }
  void EndTyping() override {
    FirstKeyClock::EndTyping();
    typingSeconds += std::chrono::duration<double>(Clock::now() - began_).count();
  }
  double typingSeconds = 0;

 private:
  void Mark() {
    if (!first_) return;
    first_ = false;
    began_ = Clock::now();
  }
  bool first_ = false;
  Clock::time_point began_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "trace";
  const int count = argc > 2 ? std::atoi(argv[2]) : 100;
  const int length = argc > 3 ? std::atoi(argv[3]) : 40;

  std::string error;
  std::ofstream sink("/dev/null");
  std::unique_ptr<KeyboardApi> real;
  if (output == "trace") real = MakeTraceKeyboard(sink, "us", &error);
  if (output == "x11") real = MakeX11Keyboard(&error);
  if (output == "wayland-vk") real = MakeWaylandVkKeyboard("us", WaylandVkOptions{}, &error);
  if (!real) {
    std::fprintf(stderr, "loop_stall_bench: %s: %s\n", output.c_str(),
                 error.empty() ? "unknown output" : error.c_str());
    return 2;
  }
  KeyTimer keyboard(*real);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 2;
  termios t;
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(master, TCSANOW, &t);
  char dirTemplate[] = "/tmp/tolvane-stall-XXXXXX";
  const std::string dir = ::mkdtemp(dirTemplate);
  std::filesystem::create_directories(dir + "/ports");
  std::filesystem::create_symlink(::ptsname(master), dir + "/ports/COM5");

  PortMap ports(dir, dir + "/sys");
  LinuxSerial serial(ports, nullptr);
  PosixTimerLoop loop;
  TimedSources sources(MakeGlibPollSources());
  loop.AddPollSources(&sources);
  Engine::Hooks hooks;
  std::size_t* taken = nullptr;
  hooks.barcodeTyped = [&taken](const char*) { ++*taken; };
  Engine engine(serial, &ports, keyboard, loop, hooks);
  engine.Settings().feedback = 1;
  engine.SelectPort(5);
  engine.Start();
  TimedSink timed(engine);

  // The barcodes, sent by a child as a scanner at about 5,000 bytes a second would.
  std::size_t chars = 0;
  std::string all;
  for (int i = 0; i < count; ++i) {
    std::string b;
    for (int k = 0; k < length; ++k) b += static_cast<char>('a' + (i * 7 + k * 3) % 26);
    if (i % 10 == 9) b[static_cast<std::size_t>(length / 2)] = '\xE9';
    chars += b.size();
    all += b + "\r";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::usleep(1'500'000);  // connected first
    for (char c : all) {
      if (::write(master, &c, 1) != 1) ::_exit(1);
      ::usleep(2000);
      char drain[64];
      while (::read(master, drain, sizeof drain) > 0) {
      }
    }
    ::_exit(0);
  }
  ::fcntl(master, F_SETFL, O_NONBLOCK);

  // The loop runs until every barcode was taken and typed: then a self-pipe ends it.
  int wake[2];
  if (::pipe(wake) != 0) return 2;
  struct Counter : TimerSink {
    TimerSink& inner;
    Engine& engine;
    int wakeFd;
    std::size_t want;
    Counter(TimerSink& i, Engine& e, int w, std::size_t n)
        : inner(i), engine(e), wakeFd(w), want(n) {}
    void OnTimer(unsigned id) override {
      inner.OnTimer(id);
      if (barcodes >= want && !engine.Typing() && !told) {
        told = true;
        const char x = 1;
        if (::write(wakeFd, &x, 1) != 1) return;
      }
    }
    std::size_t barcodes = 0;
    bool told = false;
  } counter(timed, engine, wake[1], static_cast<std::size_t>(count));
  taken = &counter.barcodes;
  const auto started = Clock::now();
  loop.Run(counter, wake[0]);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  engine.Stop();
  ::kill(child, SIGTERM);

  std::vector<Turn> sorted = turns;
  std::sort(sorted.begin(), sorted.end(), [](const Turn& a, const Turn& b) { return a.ms < b.ms; });
  const Turn& worst = sorted.back();
  const double p99 = sorted[sorted.size() * 99 / 100].ms;
  std::printf(
      "%s: %d barcodes of %d characters (one in ten with é) in %.1f s, %zu turns of "
      "the loop\n",
      output.c_str(), count, length, seconds, sorted.size());
  std::printf("  longest turn %.2f ms (%s); p99 %.3f ms (goal: at most 5 ms)\n", worst.ms,
              worst.handler.c_str(), p99);
  std::printf("  typing rate %.0f chars/s (first key to last key of each barcode)\n",
              static_cast<double>(chars) / keyboard.typingSeconds);
  std::filesystem::remove_all(dir);
  return 0;
}
