// Typing rate of the Windows keyboard back-end into a real EDIT control: N barcodes of LEN
// characters through the program's one typing path (the typist, its slices and pauses), each
// followed by an Enter. The barcodes go in groups joined by CR, each group one barcode, so that
// Wine's queue never holds the several thousand key events at which it starts dropping them (a
// scanner never comes near that), and so that the pauses around a barcode are paid once per
// group. What is measured is the keys: from each group's first key (after the pause before it)
// until the field holds every character of the group; the pauses are left out. Also the
// longest time one timer handler of the typist held the loop (a pause's end, the gate or a
// slice of keys), which is what the window and the serial link wait behind.
// Usage: type_driver N LEN (the end-to-end test's target window must be running).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "keys/keystroke_emitter.h"
#include "platform/win32/win32_keyboard.h"
#include "support/first_key_clock.h"
#include "support/type_one.h"

// clang-format off
#include "platform/win32/win32_api.h"
// clang-format on

namespace {

using namespace tolvane;
using Clock = std::chrono::system_clock;

// Barcodes per group: about 1000 key events at 40 characters.
constexpr int kGroup = 10;

// Watches the field from a thread of its own, since the typing thread is busy in its loop, and
// notes when it first holds `want` characters.
struct FieldWatch {
  HWND edit = nullptr;
  std::atomic<LRESULT> want{0};
  std::atomic<long long> reachedNs{0};  // since the epoch of Clock; 0: not yet
  std::atomic<bool> stop{false};

  static DWORD WINAPI Run(LPVOID self) {
    auto& w = *static_cast<FieldWatch*>(self);
    while (!w.stop) {
      const LRESULT want = w.want;
      if (want > 0 && w.reachedNs == 0 && SendMessageW(w.edit, WM_GETTEXTLENGTH, 0, 0) >= want) {
        w.reachedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count();
      }
      Sleep(1);
    }
    return 0;
  }
};

// Times each of the typist's turns on the loop.
class TurnClock : public TimerSink {
 public:
  explicit TurnClock(BarcodeTypist& typist) : typist_(typist) {}
  void OnTimer(unsigned id) override {
    const auto t0 = std::chrono::steady_clock::now();
    typist_.OnTimer(id);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > longestMs) {
      longestMs = ms;
      longestTurn = turns;
    }
    ++turns;
  }
  double longestMs = 0;
  long longestTurn = 0;  // counted from 0 within one group
  long turns = 0;

 private:
  BarcodeTypist& typist_;
};

// Notes, besides the first key, when the last key of a group has been sent, and the longest
// time each call into the back-end took: what a long turn of the loop was spent in.
class KeysClock : public FirstKeyClock {
 public:
  using FirstKeyClock::FirstKeyClock;
  void EndTyping() override {
    Timed("EndTyping", [&] { FirstKeyClock::EndTyping(); });
    end = Clock::now();
  }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl layout) override {
    std::uint16_t vk = 0;
    Timed("VkKeyScanEx", [&] { vk = FirstKeyClock::VkKeyScanEx(ch, layout); });
    return vk;
  }
  std::uint16_t VkKeyScanUnicode(char32_t ch, Hkl layout) override {
    std::uint16_t vk = 0;
    Timed("VkKeyScanUnicode", [&] { vk = FirstKeyClock::VkKeyScanUnicode(ch, layout); });
    return vk;
  }
  TypingGate BeginTyping() override {
    TypingGate gate;
    Timed("BeginTyping", [&] { gate = FirstKeyClock::BeginTyping(); });
    return gate;
  }
  void KeyEvent(std::uint8_t vk, bool up) override {
    Timed("KeyEvent", [&] { FirstKeyClock::KeyEvent(vk, up); });
  }
  bool TypeUnicodeByOtherMeans(char32_t ch) override {
    bool typed = false;
    Timed("TypeUnicodeByOtherMeans", [&] { typed = FirstKeyClock::TypeUnicodeByOtherMeans(ch); });
    return typed;
  }
  void DeliverQueued() override {
    Timed("DeliverQueued", [&] { FirstKeyClock::DeliverQueued(); });
  }
  TypingGate KeysDelivered() override {
    TypingGate gate;
    Timed("KeysDelivered", [&] { gate = FirstKeyClock::KeysDelivered(); });
    return gate;
  }
  TypingGate TypingAllowed() override {
    TypingGate gate;
    Timed("TypingAllowed", [&] { gate = FirstKeyClock::TypingAllowed(); });
    return gate;
  }
  Clock::time_point end{};
  std::map<std::string, double>* longest = nullptr;

 private:
  template <typename F>
  void Timed(const char* name, F call) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (longest) (*longest)[name] = std::max((*longest)[name], ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: type_driver N LEN\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int length = std::atoi(argv[2]);
  const HWND target = FindWindowW(L"TolvaneE2eTarget", nullptr);
  const HWND edit = target ? GetDlgItem(target, 100) : nullptr;
  if (!edit) {
    std::printf("type_driver: no target window\n");
    return 1;
  }
  SetForegroundWindow(target);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  Sleep(300);

  Win32Keyboard backEnd;
  ScannerSettings settings;
  settings.termi1 = "{ENTER}";
  settings.times1 = 1;
  settings.termi2 = "{NONE}";
  settings.times2 = 1;
  settings.feedback = 0;
  // Letters of both cases, digits and shifted symbols, as barcodes carry them.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./@";
  // Every line: the characters and the CR LF its Enter makes.
  const LRESULT perBarcode = length + 2;

  FieldWatch watch;
  watch.edit = edit;
  const HANDLE watcher = CreateThread(nullptr, 0, &FieldWatch::Run, &watch, 0, nullptr);
  if (!watcher) {
    std::printf("type_driver: no watcher thread (%lu)\n", GetLastError());
    return 1;
  }
  double keySeconds = 0;
  double sendSeconds = 0;  // first key to last key sent, the field aside
  double longestTurnMs = 0;
  long longestTurnAt = 0;
  double longestLaterMs = 0;  // from the second group on
  int longestTurnGroup = 0;
  std::map<std::string, double> longestCall;
  long turns = 0;
  LRESULT got = 0;
  const auto limit = Clock::now() + std::chrono::seconds(180);
  for (int first = 0; first < count && Clock::now() < limit; first += kGroup) {
    const int last = std::min(count, first + kGroup);
    std::string group;
    for (int i = first; i < last; ++i) {
      if (i > first) group += '\r';
      for (int k = 0; k < length; ++k)
        group += alphabet[static_cast<std::size_t>(i * 7 + k * 13) % alphabet.size()];
    }
    KeysClock keyboard(backEnd);
    keyboard.longest = &longestCall;
    watch.reachedNs = 0;
    watch.want = perBarcode * last;
    testing::RealTimers timers;
    const TypingGate gate = testing::TypeOneOn(
        timers,
        [&](BarcodeTypist& typist) {
          TurnClock turnClock(typist);
          timers.Run(turnClock, testing::RealTimers::Clock::now() + std::chrono::minutes(10),
                     [&] { return typist.Idle(); });
          // The run's first call into the layout loads its tables once: said apart.
          if (first > 0) longestLaterMs = std::max(longestLaterMs, turnClock.longestMs);
          if (turnClock.longestMs > longestTurnMs) {
            longestTurnMs = turnClock.longestMs;
            longestTurnAt = turnClock.longestTurn;
            longestTurnGroup = first / kGroup;
          }
          turns += turnClock.turns;
        },
        group.c_str(), settings, keyboard, nullptr);
    if (!gate.open) {
      std::printf("type_driver: a group was not typed: %s\n", gate.reason.c_str());
      break;
    }
    // The field usually holds the group before the pause after it ends.
    while (watch.reachedNs == 0 && Clock::now() < limit) Sleep(1);
    if (watch.reachedNs == 0) break;
    const auto reached = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(watch.reachedNs.load())));
    keySeconds += std::chrono::duration<double>(reached - keyboard.start).count();
    sendSeconds += std::chrono::duration<double>(keyboard.end - keyboard.start).count();
  }
  watch.stop = true;
  WaitForSingleObject(watcher, INFINITE);
  CloseHandle(watcher);
  got = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
  const LRESULT want = perBarcode * count;
  std::printf(
      "typing: %d barcodes x %d chars, in groups of %d through the typist: %ld of %ld "
      "characters in the field after %.2f s of keys: %.0f chars/s, %.1f barcodes/s (the keys "
      "sent in %.2f s: %.0f chars/s)\n",
      count, length, kGroup, static_cast<long>(got), static_cast<long>(want), keySeconds,
      static_cast<double>(got) / keySeconds, count / keySeconds, sendSeconds,
      static_cast<double>(want) / sendSeconds);
  std::printf(
      "loop: longest turn of the typist %.2f ms over %ld turns (goal <= 5 ms), turn %ld of group "
      "%d\n",
      longestTurnMs, turns, longestTurnAt, longestTurnGroup);
  std::printf("loop: longest turn from the second group on %.2f ms\n", longestLaterMs);
  for (const auto& [name, ms] : longestCall)
    std::printf("loop: longest %s %.2f ms\n", name.c_str(), ms);
  return got == want ? 0 : 1;
}
