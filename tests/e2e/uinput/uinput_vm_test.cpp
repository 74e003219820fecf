// Runs inside the test VM: types through the real uinput back-end and reads the events back
// from the virtual keyboard's event node, as the X server or a compositor would.
//   uinput_vm_test [checks]   the checks; ends with "vmtest: N passed, N failed"
//   uinput_vm_test measure [PACE_US...]   pacing figures: characters received per pause
//                                         length after each key event
//   uinput_vm_test compare YDOTOOL        characters a second a reader receives whole, ours
//                                         against `ydotool type` (its default delays, its least)
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_reader.h"
#include "keys/keystroke_emitter.h"
#include "platform/session/session_state_machine.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "platform/uinput/uinput_keyboard.h"
#include "supervisor/engine.h"
#include "support/type_one.h"

namespace tolvane::vmtest {
namespace {

// Totals kept by Report and printed by main at the end; g_failed also decides the result of
// RunChecks.
int g_passed = 0;
int g_failed = 0;

void Report(const std::string& name, bool ok, const std::string& detail = {}) {
  ++(ok ? g_passed : g_failed);
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), ok ? "" : ": ",
              ok ? "" : detail.c_str());
  // Flushed line by line, so the results so far are out even if a later check hangs or crashes.
  std::fflush(stdout);
}

// Settings with feedback off and one terminator: `termi1` is typed `times1` times and the second
// is switched off. Suffix("{TAB}", 2) ends a barcode with two Tabs.
ScannerSettings Suffix(const std::string& termi1, int times1) {
  ScannerSettings s;
  s.feedback = 0;
  s.termi1 = termi1;
  s.times1 = times1;
  s.termi2 = "{NONE}";
  return s;
}

// Types `text` on the typing path (its pauses included) and returns what the node's reader got.
std::vector<InputEvent> TypeAndRead(KeyboardApi& keyboard, const std::string& node,
                                    const std::string& text, const ScannerSettings& settings,
                                    std::string* error) {
  // The clock and the serial line are simulated; the keyboard and its node are the real ones.
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  CBlueSerialCom serial(line);
  EventReader reader;
  // The reader must be open before typing starts, because evdev hands a reader just the events
  // that come after its open. On failure *error is set and the empty list means nothing was typed.
  if (!reader.Start(node, error)) return {};
  testing::TypeOneReal(text.c_str(), settings, keyboard, &serial);
  return reader.Stop();
}

// Starts each event on a new indented line, so an expected and a received list can be compared by
// eye in a failure report.
std::string Listing(const std::vector<InputEvent>& events) {
  std::string out;
  for (const auto& e : events) out += "\n    " + Describe(e);
  return out;
}

// Builds an expected event list from key and value pairs, adding a SYN_REPORT after each one:
// {KEY_A, 1}, {KEY_A, 0} becomes four events. The checks thereby demand that every key change
// arrives in a report of its own.
std::vector<InputEvent> Keys(const std::vector<std::pair<int, int>>& presses) {
  std::vector<InputEvent> events;
  for (auto [code, value] : presses) {
    events.push_back({EV_KEY, static_cast<std::uint16_t>(code), value});
    events.push_back({EV_SYN, SYN_REPORT, 0});
  }
  return events;
}

// Types `text` and demands the exact event list, SYN events included, so an extra, missing or
// reordered event fails the check. A node that cannot be opened is reported as the failure itself
// rather than as an empty list.
void CheckSequence(const std::string& name, KeyboardApi& keyboard, const std::string& node,
                   const std::string& text, const ScannerSettings& settings,
                   const std::vector<InputEvent>& expected) {
  std::string error;
  const auto got = TypeAndRead(keyboard, node, text, settings, &error);
  if (!error.empty()) return Report(name, false, error);
  Report(name, got == expected, "expected:" + Listing(expected) + "\n  got:" + Listing(got));
}

// A barcode-sized text over every printable US character, Shift and plain mixed.
std::string LongText(std::size_t length) {
  const std::string pool =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ";
  std::string text;
  // The pool holds 95 characters, and 7 shares no factor with 95, so the walk meets each one once
  // before it repeats: indexes 0, 7, 14, 21 give 0, 7, E, L. A 255-character text therefore holds
  // every character at least twice, and the same length gives the same text again.
  for (std::size_t i = 0; i < length; ++i) text += pool[(i * 7) % pool.size()];
  return text;
}

// Where two texts part, for failure reports.
std::string FirstDifference(const std::string& expected, const std::string& got) {
  std::size_t i = 0;
  while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
  // Past the common start, equal texts give "none". If one text is the beginning of the other, the
  // shorter side shows as "the end": "abc" against "ab" differs at 2, expected 'c', got the end.
  if (i == expected.size() && i == got.size()) return "none";
  auto at = [i](const std::string& s) {
    return i < s.size() ? "'" + std::string(1, s[i]) + "'" : std::string("the end");
  };
  return "at " + std::to_string(i) + ": expected " + at(expected) + ", got " + at(got);
}

std::string NodeName(const std::string& node) {
  char name[128] = {};
  const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(cannot open " + node + ")";
  // The buffer starts zeroed and its last byte is withheld from the kernel, so the name stays
  // terminated; if the ioctl fails, the result is an empty string.
  ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
  close(fd);
  return name;
}

// Finds the input device behind a node by following its sysfs link: /dev/input/event3 is looked up
// as /sys/class/input/event3/device, and a target ending in /input7 yields "input7". A missing
// link gives a text in brackets, which then shows up in the failure report.
std::string SysfsOwner(const std::string& node) {
  const std::string link = "/sys/class/input/" + node.substr(node.rfind('/') + 1) + "/device";
  char target[PATH_MAX] = {};
  // readlink does not terminate what it writes; the zeroed array and the byte held back do.
  if (readlink(link.c_str(), target, sizeof target - 1) < 0) return "(no " + link + ")";
  const std::string t = target;
  return t.substr(t.rfind('/') + 1);
}

// Makes the attempt in a forked child, since the process needs its own rights for the rest of the
// run and could not take them back once dropped. The child sends its error text through a pipe and
// the parent judges it.
void CheckAccessDenied() {
  // A user without access must get the advice, not a silent keyboard that types nothing.
  int fds[2];
  if (pipe(fds) != 0) return Report("access denied is explained", false, "pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string error;
    // The group goes first: after setuid has given up root, setgid would no longer be permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      error = "cannot drop privileges";
    else if (MakeUinputKeyboard("us", &error))
      error = "created a keyboard without access";
    (void)!write(fds[1], error.data(), error.size());
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or print a second time.
    _exit(0);
  }
  // The parent must close its own writing end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string error;
  char buf[512];
  // Reads until the child's end closes and waits for the child afterwards, so a message larger
  // than the pipe cannot leave both sides waiting for each other.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) error.append(buf, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  const bool ok = error.find("Permission denied") != std::string::npos &&
                  error.find("99-tolvane-uinput.rules") != std::string::npos &&
                  error.find("usermod -aG tolvane-uinput") != std::string::npos &&
                  error.find("-aG input ") == std::string::npos;
  Report("access denied is explained", ok, error);
}

// A barcode the gate refuses (the session locked) reaches the device as nothing at all; the
// one typed after the unlock shows that the reader was listening.
void CheckGateRefusal(KeyboardApi& keyboard, const std::string& node) {
  std::string error;
  EventReader reader;
  if (!reader.Start(node, &error)) return Report("a refused barcode makes no event", false, error);
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  CBlueSerialCom serial(line);
  SessionStateMachine session([] { return std::uint64_t{0}; });
  session.LockedHint(true);
  // The same session object serves both barcodes, so the unlock between them is the difference the
  // gate sees.
  const TypingGate refused = testing::TypeOneReal("Ab1", Suffix("{ENTER}", 1), keyboard, &serial,
                                                  Utf8Mode::Auto, &session);
  session.LockedHint(false);
  const TypingGate typed =
      testing::TypeOneReal("c", Suffix("{NONE}", 1), keyboard, &serial, Utf8Mode::Auto, &session);
  const auto events = reader.Stop();
  // One reader spans both attempts and the list must be C down and C up alone. Anything let
  // through from "Ab1" or its Enter would stand before them and break the equality.
  Report("a refused barcode makes no event",
         !refused.open && refused.reason == "the screen is locked" && typed.open &&
             events == Keys({{KEY_C, 1}, {KEY_C, 0}}),
         "gate: " + std::string(refused.open ? "open" : "closed (" + refused.reason + ")") +
             "; events:" + Listing(events));
}

// The keys the kernel holds down on the node now (EVIOCGKEY), as evdev codes.
std::vector<int> HeldKeys(const std::string& node) {
  std::vector<int> held;
  const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  // -1 is no key code; it marks a failed query, so callers that expect an empty list do not take
  // the failure for "nothing held".
  if (fd < 0) return {-1};
  unsigned char bits[KEY_MAX / 8 + 1] = {};
  if (ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) held.push_back(-1);
  close(fd);
  for (int code = 0; code <= KEY_MAX; ++code) {
    // The kernel fills one bit per key code, lowest bit first: KEY_LEFTSHIFT, 42, is bit 2 of byte
    // 5, and KEY_B, 48, is bit 0 of byte 6. The codes come out in ascending order.
    if (bits[code / 8] & (1 << (code % 8))) held.push_back(code);
  }
  return held;
}

// The real output behind an output that fails after `events` key events: later events go
// nowhere, the gate closes, and the keys held at that moment are noted from the kernel.
class FailsMidway : public KeyboardApi {
 public:
  // `events` counts downs and ups alike. `real` is held by reference and must outlive this object.
  FailsMidway(KeyboardApi& real, std::string node, int events)
      : real_(real), node_(std::move(node)), left_(events) {}
  Hkl GetKeyboardLayout() override { return real_.GetKeyboardLayout(); }
  std::uint16_t VkKeyScanEx(unsigned char ch, Hkl hkl) override {
    return real_.VkKeyScanEx(ch, hkl);
  }
  void KeyEvent(std::uint8_t vk, bool up) override {
    if (left_ == 0) return;
    real_.KeyEvent(vk, up);
    // The last permitted event has already gone to the device here. The held keys are read before
    // the listener is called, because the listener may lead to their release and the snapshot
    // would then miss them.
    if (--left_ == 0) {
      heldAtFailure = HeldKeys(node_);
      if (listener_) listener_();
    }
  }
  bool TypeCharByOtherMeans(unsigned char ch) override { return real_.TypeCharByOtherMeans(ch); }
  // Goes through even after the failure, unlike KeyEvent, so keys left down can still be let go.
  void ReleasePressed() override { real_.ReleasePressed(); }
  TypingGate TypingAllowed() override {
    return left_ == 0 ? TypingGate::Closed("the test's output failed") : TypingGate::Open();
  }
  void SetGateListener(std::function<void()> changed) override { listener_ = std::move(changed); }

  std::vector<int> heldAtFailure;

 private:
  KeyboardApi& real_;
  std::string node_;
  // Key events still to be passed on. Once it reaches 0 it stays there: KeyEvent returns early and
  // the gate remains closed.
  int left_;
  std::function<void()> listener_;
};

// Key codes separated by spaces, such as "42 48", or "none" for an empty list.
std::string Codes(const std::vector<int>& codes) {
  std::string out;
  for (int c : codes) out += (out.empty() ? "" : " ") + std::to_string(c);
  return out.empty() ? "none" : out;
}

// A barcode typed with a key pause through the engine, its output failing after Shift and B
// went down: the engine cuts it and the kernel holds no key afterwards.
void CheckCutLeavesNoKeyHeld(KeyboardApi& keyboard, const std::string& node) {
  sim::VirtualClock clock;
  sim::SimSerial line(clock);
  sim::SimTimers timers(clock);
  // The count must stop inside a character. With 2 events the cut would fall after a complete "a",
  // no key would be down, and the check would prove nothing.
  FailsMidway output(keyboard, node, 4);  // a down, a up, Shift down, B down
  std::vector<std::string> notices;
  Engine::Hooks hooks;
  hooks.typingNotice = [&notices](const std::string& l) { notices.push_back(l); };
  Engine engine(line, &line, output, timers, hooks);
  engine.Settings().feedback = 0;
  engine.Settings().pacing = {30, 0};
  engine.SelectPort(5);
  line.Appear("COM5", 0);
  engine.Start();
  // RunUntil takes an absolute time in microseconds on the simulated clock. Running to the 1.5 s
  // mark lets the engine deal with the port before the barcode comes in.
  timers.RunUntil(1'500'000, engine);
  line.Arrive("COM5", clock.NowUs(), "aBc\r", 1000);
  // Three more simulated seconds cover the typing, the failure on the fourth key event and the
  // engine's reaction to it.
  timers.RunUntil(clock.NowUs() + 3'000'000, engine);
  const std::vector<int> after = HeldKeys(node);
  // This proves the cut fell where intended; without it, the empty list demanded next could simply
  // mean that no key had been pressed.
  Report("a paced barcode cut mid-character: Shift and B were down at the failure",
         output.heldAtFailure == std::vector<int>{KEY_B, KEY_LEFTSHIFT} ||
             output.heldAtFailure == std::vector<int>{KEY_LEFTSHIFT, KEY_B},
         "held: " + Codes(output.heldAtFailure));
  // Three things are required: the kernel shows no key down, the engine no longer counts itself as
  // typing, and it gave at least one notice. A failed query returns -1 and so fails here as well.
  Report("a paced barcode cut mid-character: no key held afterwards (EVIOCGKEY)",
         after.empty() && !engine.Typing() && !notices.empty(),
         "held: " + Codes(after) + "; said: " + (notices.empty() ? "nothing" : notices.front()));
}

// Runs the checks in order on one US keyboard that stays open throughout, with a German one added
// for the layout cases. Without the US keyboard nothing else can run, so that failure ends the run
// at once; later failures are counted and the run goes on.
int RunChecks() {
  std::string error;
  auto us = MakeUinputKeyboard("us", &error);
  Report("virtual keyboard created", us != nullptr, error);
  if (!us) return 1;
  auto& usKeyboard = static_cast<UinputKeyboard&>(*us);
  const std::string node = usKeyboard.Device().EventNode();

  // Two independent looks at the node: the name the kernel reports for it, and the device sysfs
  // places it under. The name alone could also match another keyboard made by the same back-end.
  Report("event node found through sysfs",
         NodeName(node) == "Tolvane virtual keyboard" &&
             SysfsOwner(node) == usKeyboard.Device().SysName(),
         node + " is \"" + NodeName(node) + "\" of " + SysfsOwner(node) + ", expected " +
             usKeyboard.Device().SysName());

  // Shift must go down before A and come up before B, so that the capital does not carry over into
  // the next character.
  CheckSequence("Ab1 and Return: exact events", *us, node, "Ab1", Suffix("{ENTER}", 1),
                Keys({{KEY_LEFTSHIFT, 1},
                      {KEY_A, 1},
                      {KEY_A, 0},
                      {KEY_LEFTSHIFT, 0},
                      {KEY_B, 1},
                      {KEY_B, 0},
                      {KEY_1, 1},
                      {KEY_1, 0},
                      {KEY_ENTER, 1},
                      {KEY_ENTER, 0}}));

  // A lone 0x80 byte must leave no trace while its neighbours are typed as usual. The space after
  // \x80 also ends the escape in the source: written as "\x80b", the b would be read as a third
  // hex digit.
  CheckSequence("character with no key is skipped", *us, node, "a\x80 b", Suffix("{TAB}", 2),
                Keys({{KEY_A, 1},
                      {KEY_A, 0},
                      {KEY_SPACE, 1},
                      {KEY_SPACE, 0},
                      {KEY_B, 1},
                      {KEY_B, 0},
                      {KEY_TAB, 1},
                      {KEY_TAB, 0},
                      {KEY_TAB, 1},
                      {KEY_TAB, 0}}));

  // Twice on the same device: it lives on between barcodes.
  for (int round = 1; round <= 2; ++round) {
    const std::string text = LongText(255);
    const auto events = TypeAndRead(*us, node, text, Suffix("{ENTER}", 1), &error);
    int dropped = 0;
    const std::string got = DecodeUs(events, &dropped);
    // The expected text is 256 characters, the 255 typed and the Return, which DecodeUs gives as
    // '\r'. Overflow reports are checked as well as the text, so a failure shows whether the
    // reader lost events or the characters came out wrong.
    Report("255-character barcode arrives whole, round " + std::to_string(round),
           error.empty() && dropped == 0 && got == text + "\r",
           error + " received " + std::to_string(got.size()) + " of " +
               std::to_string(text.size() + 1) + " characters, " + std::to_string(dropped) +
               " overflow reports; first difference " + FirstDifference(text + "\r", got));
  }

  CheckCutLeavesNoKeyHeld(*us, node);

  // Failing to make this keyboard counts as a failed check but does not end the run, since the
  // checks after this block use the US one.
  auto de = MakeUinputKeyboard("de", &error);
  Report("keyboard with the de layout created", de != nullptr, error);
  if (de) {
    // z sits on the US Y key; @ is AltGr+Q, held with right Alt.
    CheckSequence("de layout: z and AltGr @", *de,
                  static_cast<UinputKeyboard&>(*de).Device().EventNode(), "z@", Suffix("{NONE}", 1),
                  Keys({{KEY_Y, 1},
                        {KEY_Y, 0},
                        {KEY_RIGHTALT, 1},
                        {KEY_Q, 1},
                        {KEY_Q, 0},
                        {KEY_RIGHTALT, 0}}));
    // A 2D code's UTF-8: ü and ß on their own keys (the US [ and - positions); what the
    // layout has no key for (a combining diaeresis, 東) is skipped, the rest still typed.
    CheckSequence("de layout: UTF-8 Grüße, combining mark and 東 skipped", *de,
                  static_cast<UinputKeyboard&>(*de).Device().EventNode(),
                  "Gr\xC3\xBC\xC3\x9F"
                  "e u\xCC\x88\xE6\x9D\xB1",
                  Suffix("{NONE}", 1),
                  Keys({{KEY_LEFTSHIFT, 1},
                        {KEY_G, 1},
                        {KEY_G, 0},
                        {KEY_LEFTSHIFT, 0},
                        {KEY_R, 1},
                        {KEY_R, 0},
                        {KEY_LEFTBRACE, 1},
                        {KEY_LEFTBRACE, 0},
                        {KEY_MINUS, 1},
                        {KEY_MINUS, 0},
                        {KEY_E, 1},
                        {KEY_E, 0},
                        {KEY_SPACE, 1},
                        {KEY_SPACE, 0},
                        {KEY_U, 1},
                        {KEY_U, 0}}));
  }

  CheckGateRefusal(*us, node);
  CheckAccessDenied();
  return g_failed == 0 ? 0 : 1;
}

// Characters received against the pause after each key event, on barcode and longer texts.
int RunMeasure(std::vector<std::uint32_t> paces) {
  if (paces.empty()) paces = {0, 1, 10, 25, 50, 100};
  for (std::uint32_t pace : paces) {
    // The pause is given when the keyboard is constructed, so each pace gets a new device.
    UinputOptions options;
    options.paceUs = pace;
    std::string error;
    auto layout = XkbLayout::FromNames("us", "", &error);
    UinputKeyboard keyboard(std::move(layout), options);
    if (!keyboard.Create(&error)) {
      std::printf("measure: %s\n", error.c_str());
      return 1;
    }
    for (std::size_t length : {255u, 1000u}) {
      const std::string text = LongText(length);
      // `fewest` starts at INT_MAX so that the first trial sets it, whatever it received.
      int whole = 0, fewest = INT_MAX, overflows = 0;
      double slowestMs = 0;
      constexpr int kTrials = 5;
      for (int trial = 0; trial < kTrials; ++trial) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto events =
            TypeAndRead(keyboard, keyboard.Device().EventNode(), text, Suffix("{NONE}", 1), &error);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - t0;
        int dropped = 0;
        const std::string got = DecodeUs(events, &dropped);
        // Adds 1 for a text that arrived complete and 0 otherwise.
        whole += got == text;
        fewest = std::min(fewest, static_cast<int>(got.size()));
        overflows += dropped;
        // Takes the fixed pauses of the typing path off the wall time. What remains still includes
        // starting and stopping the reader, and its poll can add up to 20 ms to the stop.
        slowestMs = std::max(slowestMs, took.count() - TYPE_PAUSE_BEFORE_MS - TYPE_PAUSE_AFTER_MS);
      }
      std::printf(
          "measure: pace %3u us, %4zu chars: %d/%d whole, fewest received %4d, "
          "%d overflows, slowest typing %.1f ms\n",
          pace, length, whole, kTrials, fewest, overflows, slowestMs);
      std::fflush(stdout);
    }
  }
  return 0;
}

// The event nodes present at this moment, or an empty set if the directory cannot be opened.
// RunYdotool compares two such sets to find a new device.
std::set<std::string> EventNodes() {
  std::set<std::string> nodes;
  if (DIR* d = opendir("/dev/input")) {
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "event", 5) == 0)
        nodes.insert(std::string("/dev/input/") + e->d_name);
    }
    closedir(d);
  }
  return nodes;
}

void PrintRate(const char* who, const std::string& text, const std::string& got, int dropped,
               const EventReader& reader, double wallS) {
  // Kernel time stamps leave out process start and the pauses around the text. They are plain
  // members of the reader, so Stop must have been called before this function.
  const double span = reader.LastKeyTime() - reader.FirstKeyTime();
  const bool whole = got == text && dropped == 0;
  std::printf(
      "compare: %-40s %zu/%zu characters received%s, %d overflows, first to last key "
      "%.3f s: %.0f characters/s%s; wall %.3f s\n",
      who, got.size(), text.size(), whole ? " whole" : " NOT WHOLE", dropped, span,
      span > 0 ? static_cast<double>(text.size()) / span : 0.0,
      whole ? "" : " (not whole: no rate counts)", wallS);
  std::fflush(stdout);
}

// ydotool makes its own virtual keyboard on each run: the reader opens it as soon as its node
// appears, as a compositor would.
void RunYdotool(const char* ydotool, const std::string& text, const std::vector<std::string>& opts,
                const char* who) {
  // The set must be taken before the fork, or the child's new node could already be in it and
  // would not be recognised as new.
  const auto before = EventNodes();
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<const char*> argv{ydotool, "type"};
    for (const auto& o : opts) argv.push_back(o.c_str());
    argv.push_back(text.c_str());
    argv.push_back(nullptr);
    // execv returns just on failure; the child then leaves with 127, the shell's code for a
    // command that cannot be run, and does not go on as a second copy of the test.
    execv(ydotool, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  EventReader reader;
  std::string node, error;
  // Looks again every half millisecond to catch the node early, and gives up after 10 s in case no
  // device appears.
  while (node.empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    for (const auto& n : EventNodes()) {
      if (!before.count(n)) node = n;
    }
    if (node.empty()) usleep(500);
  }
  const bool reading = !node.empty() && reader.Start(node, &error);
  int status = 0;
  // The child is waited for even when no node was found, so it leaves no zombie and its exit
  // status can be printed. The wall time therefore covers the whole run of the program, start-up
  // included.
  waitpid(pid, &status, 0);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
  if (!reading) {
    // An exit of -1 here means that the child did not end normally, for instance through a signal.
    std::printf("compare: %s: no device to read (%s), exit %d\n", who, error.c_str(),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return;
  }
  usleep(100000);
  int dropped = 0;
  // Stop runs here, before PrintRate asks the reader for its key times.
  const std::string got = DecodeUs(reader.Stop(), &dropped);
  PrintRate(who, text, got, dropped, reader, wall.count());
}

// Runs three rounds over the same 255-character text, first through our own back-end and then
// twice through ydotool, so passing disturbances in the VM show up as differences between rounds.
int RunCompare(const char* ydotool) {
  const std::string text = LongText(255);
  for (int round = 1; round <= 3; ++round) {
    std::string error;
    auto keyboard = MakeUinputKeyboard("us", &error);
    if (!keyboard) {
      std::printf("compare: %s\n", error.c_str());
      return 1;
    }
    EventReader reader;
    const std::string node = static_cast<UinputKeyboard&>(*keyboard).Device().EventNode();
    if (!reader.Start(node, &error)) return 1;
    sim::VirtualClock clock;
    sim::SimSerial line(clock);
    CBlueSerialCom serial(line);
    const auto t0 = std::chrono::steady_clock::now();
    testing::TypeOneReal(text.c_str(), Suffix("{NONE}", 1), *keyboard, &serial);
    // This wall time includes the typing path's fixed pauses; the characters a second come from
    // the key time stamps and do not.
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
    int dropped = 0;
    const std::string got = DecodeUs(reader.Stop(), &dropped);
    PrintRate("ours (the typing path, 250 us pacing)", text, got, dropped, reader, wall.count());
    // Our keyboard still exists at this point. Its node is therefore in the set RunYdotool takes
    // first and cannot be mistaken for ydotool's.
    RunYdotool(ydotool, text, {}, "ydotool type (defaults)");
    RunYdotool(ydotool, text, {"--delay", "0", "--key-delay", "0"},
               "ydotool type --delay 0 --key-delay 0");
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::vmtest

int main(int argc, char** argv) {
  using namespace tolvane::vmtest;
  // An unknown mode, or "compare" without a path, falls through to the checks.
  const std::string mode = argc > 1 ? argv[1] : "checks";
  int rc;
  if (mode == "measure") {
    std::vector<std::uint32_t> paces;
    for (int i = 2; i < argc; ++i) paces.push_back(static_cast<std::uint32_t>(std::stoul(argv[i])));
    rc = RunMeasure(paces);
  } else if (mode == "compare" && argc > 2) {
    rc = RunCompare(argv[2]);
  } else {
    rc = RunChecks();
  }
  // measure and compare do not call Report, so this line reads 0 and 0 for them; their outcome is
  // in the exit code and the printed figures.
  std::printf("vmtest: %d passed, %d failed\n", g_passed, g_failed);
  return rc;
}
