/*
 * Plays a parsed scenario through the Engine on a simulated serial line, a recording keyboard and
 * virtual time, and returns expected and actual events as text. Run lays down port changes and
 * bytes beforehand, starts the engine, then by turns runs the timers up to an action's time and
 * carries the action out. World holds the simulated parts, which share one clock, and at the end
 * merges what they recorded into one ordered list. Failed checks go to a list of their own, so a
 * scenario can fail there although its events agree.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "keys/data_shaping.h"
#include "platform/sim/recorder_keyboard.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_timers.h"
#include "platform/sim/virtual_clock.h"
#include "scenario.h"
#include "supervisor/engine.h"

namespace tolvane::scenario {
namespace {

// The whole word must be a number, so 12x is refused. `v` is written even when the answer is
// false; use it only after true.
bool ToInt(const std::string& s, long& v) {
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0';
}

// Serves both the settings made before the start and a `set` during the run. Texts come first
// because they need not be numbers. A replace rule or template that does not parse falls through
// to the numeric part, where no name matches it, and so is refused.
bool ApplySetting(ScannerSettings& st, const std::string& field, const std::string& value) {
  long v = 0;
  if (field == "termi1") {
    st.termi1 = value;
    return true;
  }
  if (field == "termi2") {
    st.termi2 = value;
    return true;
  }
  if (field == "replace" && ParseReplaceRule(value)) {
    // Rules add up in the order of their lines, whereas a second template takes the place of the
    // first.
    st.shaping.replace.push_back(value);
    return true;
  }
  if (field == "template" && ParseTemplate(value)) {
    st.shaping.templateText = value;
    return true;
  }
  if (!ToInt(value, v)) return false;
  if (field == "stripaim" && (v == 0 || v == 1))
    st.shaping.stripAim = v == 1;
  else if (field == "duplicate" && v >= 0 && v <= static_cast<long>(kMaxDuplicateMs))
    st.shaping.duplicateMs = static_cast<std::uint32_t>(v);
  else if (field == "times1")
    st.times1 = static_cast<std::int32_t>(v);
  else if (field == "times2")
    st.times2 = static_cast<std::int32_t>(v);
  else if (field == "barterm")
    st.barterm = static_cast<std::uint8_t>(v);
  else if (field == "cutterm")
    st.cutterm = static_cast<std::uint8_t>(v);
  else if (field == "filterlf")
    st.filterlf = static_cast<std::uint8_t>(v);
  else if (field == "feedback")
    st.feedback = static_cast<std::uint8_t>(v);
  else if (field == "keydelay")
    st.pacing.keyDelayMs = static_cast<std::uint32_t>(v);
  else if (field == "suffixdelay")
    st.pacing.suffixDelayMs = static_cast<std::uint32_t>(v);
  else if (field == "controlkeys" && (v == 0 || v == 1))
    st.controlKeys = v == 1 ? ControlKeys::All : ControlKeys::Guard;
  else
    return false;
  return true;
}

// Leaves `op` alone for an unknown name and returns false, which makes Do report the action.
bool FailOp(const std::string& name, sim::SerialOp& op) {
  static const std::pair<const char*, sim::SerialOp> kOps[] = {
      {"open", sim::SerialOp::CreateFile},
      {"write", sim::SerialOp::WriteFile},
      {"read", sim::SerialOp::ReadFile},
      {"list", sim::SerialOp::QueryDosDevice},
      {"close", sim::SerialOp::CloseHandle},
      {"linesettings", sim::SerialOp::SetCommState},
      {"timeouts", sim::SerialOp::SetCommTimeouts},
  };
  for (const auto& [n, o] : kOps) {
    if (name == n) {
      op = o;
      return true;
    }
  }
  return false;
}

std::string Hex(unsigned v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string Printable(const std::string& s) {
  std::string out;
  // As unsigned char, a byte above 0x7F stays positive: 0xE4 is shown as \xE4, not as a
  // sign-extended number.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x" + Hex(c);
    }
  }
  // The cut comes after escaping, so the result has at most 77 + 3 = 80 characters.
  return out.size() > 80 ? out.substr(0, 77) + "..." : out;
}

// The calls have an order: Setup, Script for every action, Start, then RunUntil and Do in time
// order, and Collect once at the end, since it appends to the outcome.
class World {
 public:
  explicit World(Outcome& out) : out_(out) {}

  bool Setup(const Scenario& sc) {
    // Characters no key makes are shown as typed, so that a scenario sees every one.
    keyboard_.SetCanTypeOtherwise(true);
    // utf8 and separators are not fields of ScannerSettings, so they are handled here and a `set`
    // during the run cannot change them. With any other value they reach ApplySetting and are
    // refused.
    for (const auto& s : sc.settings) {
      if (s.field == "utf8" && (s.value == "auto" || s.value == "off")) {
        engine_.SetUtf8Mode(s.value == "off" ? Utf8Mode::Off : Utf8Mode::Auto);
        continue;
      }
      if (s.field == "separators" && (s.value == "chord" || s.value == "chars")) {
        keyboard_.SetTypesSeparatorsAsCharacters(s.value == "chars");
        continue;
      }
      if (!ApplySetting(engine_.Settings(), s.field, s.value)) {
        out_.setupError = "bad setting " + s.field + " " + s.value;
        return false;
      }
    }
    engine_.SelectPort(sc.selected);
    return true;
  }

  // The line's own script (ports and bytes) is laid down in advance with exact times.
  bool Script(const Action& a) {
    // False is no failure: it tells Run to keep the action for Do, at its time.
    if (a.verb == "appear")
      line_.Appear(a.args[0], a.atUs);
    else if (a.verb == "vanish")
      line_.Vanish(a.args[0], a.atUs);
    else if (a.verb == "send")
      line_.Arrive(a.args[0], a.atUs, a.text, a.gapUs);
    else
      return false;
    return true;
  }

  void Start() {
    timers_.AddSource(&line_);
    engine_.Start();
  }
  void RunUntil(std::uint64_t us) { timers_.RunUntil(us, engine_); }

  // What the user or another program does, after every tick due by then (a tick that runs
  // past the time delays it, and so may ticks that fell due meanwhile).
  void Do(const Action& a) {
    const std::string where = "line " + std::to_string(a.line) + " (at " + FormatMs(a.atUs) + "): ";
    long n = 0;
    sim::SerialOp op{};
    // Some conditions do work themselves: FailOp and ToInt fill `op` and `n`, and ApplySetting has
    // already changed the setting when the empty `set` branch is reached. An action whose
    // arguments do not fit falls through to the last branch and is reported instead of being
    // skipped silently.
    if (a.verb == "hold" || a.verb == "release") {
      line_.SetHeldByOther(a.args[0], a.verb == "hold");
    } else if (a.verb == "stall" || a.verb == "unstall") {
      line_.SetStalled(a.args[0], a.verb == "stall");
    } else if (a.verb == "fail" && FailOp(a.args[0], op)) {
      int times = 1;
      // Without a count the operation fails once; "forever" is passed on as -1.
      if (a.args.size() > 1) times = a.args[1] == "forever" ? -1 : std::atoi(a.args[1].c_str());
      line_.FailNext(op, times);
    } else if (a.verb == "select" && ToInt(a.args[0], n)) {
      engine_.SelectPort(static_cast<int>(n));
    } else if (a.verb == "set" && a.args.size() == 2 &&
               ApplySetting(engine_.Settings(), a.args[0], a.args[1])) {
    } else if (a.verb == "tick" && ToInt(a.args[0], n)) {
      // Calls the engine's handler directly, not through timers_, so the tick comes whether or not
      // that timer is running.
      engine_.OnTimer(static_cast<unsigned>(n));
    } else if (a.verb == "check") {
      Check(a, where);
    } else {
      out_.checkFailures.push_back(where + "cannot do '" + a.verb + "' with these arguments");
    }
  }

  void Collect() {
    struct Ev {
      std::uint64_t us;
      // Ranks events of the same microsecond: hide, then write, then keys.
      int kind;
      std::string what;
    };
    std::vector<Ev> evs;
    for (auto us : hides_) evs.push_back({us, 0, "hide"});
    for (const auto& w : line_.Writes())
      evs.push_back({w.timeUs, 1, "write " + w.port + " " + Hex(w.byte)});
    for (const auto& k : keyboard_.Events()) {
      std::string what;
      if (k.kind == sim::KeyRecord::Char) {
        what = "char " + Hex(k.code);
      } else if (k.kind == sim::KeyRecord::Unicode) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "char U+%04X", static_cast<unsigned>(k.code));
        what = buf;
      } else {
        what = "key " + Hex(k.code) + (k.kind == sim::KeyRecord::Up ? " up" : " down");
      }
      evs.push_back({k.timeUs, 2, what});
    }
    // Being stable, the sort keeps keys of one microsecond as recorded, down before up. Run sorts
    // expectations by time alone, so a scenario must write those of one time in the ranked order:
    // a hide at 100 goes before a write at 100.
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) {
      return a.us != b.us ? a.us < b.us : a.kind < b.kind;
    });
    for (const auto& e : evs) out_.actual.push_back(FormatMs(e.us) + " " + e.what);
  }

 private:
  void Check(const Action& a, const std::string& where) {
    const std::string& what = a.args[0];
    const bool open = engine_.Connected();
    const bool receiving = timers_.IsRunning(TIMER_RECEIVE);
    std::string problem;
    if (what == "connected") {
      if (!open || !receiving) {
        problem = std::string("expected connected; channel ") + (open ? "open" : "closed") +
                  ", receive timer " + (receiving ? "running" : "stopped");
      }
    } else if (what == "disconnected") {
      // Stricter than the opposite of connected: the channel, the timer and the buffers must all
      // be at rest.
      if (open || receiving || !engine_.Supervisor().BuffersClear()) {
        problem = std::string("expected disconnected with clear buffers; channel ") +
                  (open ? "open" : "closed") + ", receive timer " +
                  (receiving ? "running" : "stopped") + ", gathered \"" +
                  Printable(engine_.Supervisor().GatheredText()) + "\"";
      }
    } else if (what == "gathered") {
      const std::string got = engine_.Supervisor().GatheredText();
      if (got != a.text) {
        problem = "expected gathered \"" + Printable(a.text) + "\", got \"" + Printable(got) + "\"";
      }
    } else if (what == "length" && a.args.size() == 2) {
      const auto got = engine_.Supervisor().GatheredLength();
      // Counts are compared as text, here and below, so 5 matches but 05 does not.
      if (std::to_string(got) != a.args[1]) {
        problem = "expected " + a.args[1] + " characters gathered, got " + std::to_string(got);
      }
    } else if (what == "skipping") {
      if (!engine_.Supervisor().SkippingOverlong() || engine_.Supervisor().GatheredLength() != 0) {
        problem = "expected an overlong run being skipped with nothing gathered";
      }
    } else if (what == "opens" && a.args.size() == 2) {
      const int got = line_.CallCount(sim::SerialOp::CreateFile);
      if (std::to_string(got) != a.args[1]) {
        problem = "expected " + a.args[1] + " open attempts, got " + std::to_string(got);
      }
    } else if (what == "handles" && a.args.size() == 2) {
      const int got = line_.OpenHandleCount();
      if (std::to_string(got) != a.args[1]) {
        problem = "expected " + a.args[1] + " open handles, got " + std::to_string(got);
      }
    } else {
      problem = "unknown check '" + what + "'";
    }
    if (!problem.empty()) {
      // The message carries two times: the one the scenario asked for, in `where`, and the
      // clock's, which is later when a tick ran past it.
      out_.checkFailures.push_back(where + problem + " [checked at " + FormatMs(clock_.NowUs()) +
                                   "]");
    }
  }

  Outcome& out_;
  // Members are built in the order declared, so the clock must stay ahead of the parts that take
  // it, and the engine behind everything it is given.
  sim::VirtualClock clock_;
  sim::SimSerial line_{clock_};
  sim::RecorderKeyboard keyboard_{clock_};
  sim::SimTimers timers_{clock_};
  std::vector<std::uint64_t> hides_;
  // The hook holds this World's address and writes to hides_, so the object must stay in place
  // while the engine can call it.
  Engine engine_{line_, &line_, keyboard_, timers_, [this] {
                   Engine::Hooks hooks;
                   hooks.hide = [this] { hides_.push_back(clock_.NowUs()); };
                   return hooks;
                 }()};
};

}  // namespace

Outcome Run(const Scenario& sc) {
  Outcome out;
  auto expected = sc.expected;
  // Stable, so that events of the same time stay in the order of the file.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.atUs < b.atUs; });
  for (const auto& e : expected) out.expected.push_back(FormatMs(e.atUs) + " " + e.what);

  auto actions = sc.actions;
  std::stable_sort(actions.begin(), actions.end(),
                   [](const Action& a, const Action& b) { return a.atUs < b.atUs; });
  std::uint64_t last = 0;
  for (const auto& a : actions) last = std::max(last, a.atUs);
  for (const auto& e : expected) last = std::max(last, e.atUs);
  // Without a `run` line, a last time of 3000 ms ends the run at 5000 ms, which leaves time for
  // late events to show up as surplus.
  const std::uint64_t end = sc.runUntilUs ? sc.runUntilUs : last + 2'000'000;

  World world(out);
  // After a bad setting nothing runs: the caller finds setupError filled, the expected events
  // listed and no actual ones.
  if (!world.Setup(sc)) return out;
  // The pointers lead into `actions`, which must not change from here on.
  std::vector<const Action*> timed;
  for (const auto& a : actions) {
    if (!world.Script(a)) timed.push_back(&a);
  }
  world.Start();
  for (const Action* a : timed) {
    world.RunUntil(a->atUs);
    world.Do(*a);
  }
  world.RunUntil(end);
  world.Collect();
  return out;
}

std::string SideBySide(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
  std::size_t first = 0;
  while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) {
    ++first;
  }
  const std::size_t rows = std::max(expected.size(), actual.size());
  // Shows up to 8 equal rows before the difference and 24 from it on: if row 20 is the first to
  // differ, rows 12 to 43 are printed.
  const std::size_t from = first > 8 ? first - 8 : 0;
  const std::size_t to = std::min(rows, first + 24);
  std::ostringstream os;
  char buf[160];
  std::snprintf(buf, sizeof buf, "   %-36s   %s\n", "expected", "actual");
  os << buf;
  if (from > 0) os << "   ... " << from << " equal lines\n";
  // The shorter list is filled up with empty cells, so a missing or surplus event is marked as a
  // difference too.
  for (std::size_t i = from; i < to; ++i) {
    const std::string e = i < expected.size() ? expected[i] : "";
    const std::string a = i < actual.size() ? actual[i] : "";
    std::snprintf(buf, sizeof buf, "%s %-36s %s %s\n", e == a ? " " : ">", e.c_str(),
                  e == a ? "|" : "#", a.c_str());
    os << buf;
  }
  if (to < rows) os << "   ... " << (rows - to) << " more lines\n";
  os << "   (" << expected.size() << " expected, " << actual.size() << " actual)\n";
  return os.str();
}

}  // namespace tolvane::scenario
