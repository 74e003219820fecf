/*
 * Turns a scenario's text into the settings, actions and expected events of a Scenario. Parse goes
 * line by line: Tokenize cuts a line into words and quoted texts, and the first word decides
 * whether its values are stored at once or handed to ParseAt or ParseExpect. Expected events
 * become normalised strings, which a run can compare with its recordings as plain text. A mistake
 * comes back as false with a reason; Parse puts the line number before it and stops there.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/keyboard_api.h"
#include "platform/sim/recorder_keyboard.h"
#include "scenario.h"

namespace tolvane::scenario {
namespace {

// `quoted` tells a text from a bare word of the same characters: JoinText takes quoted tokens
// only, and an empty "" still counts as one.
struct Token {
  std::string s;
  bool quoted = false;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words and quoted texts. A quoted text knows the escapes \r \n \t \0
// \\ \" and \xHH, and may be followed directly by *N to repeat it N times.
bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      // Inside quotes # is an ordinary character. The loop for bare words stops at it too, so
      // `tick 1#x` gives the words tick and 1.
      break;
    } else if (c == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          s.push_back(d);
          continue;
        }
        // A backslash that ends the line leaves `closed` false and is reported as an unclosed
        // quote.
        if (i >= line.size()) break;
        d = line[i++];
        switch (d) {
          case 'r':
            s.push_back('\r');
            break;
          case 'n':
            s.push_back('\n');
            break;
          case 't':
            s.push_back('\t');
            break;
          case '0':
            // No further digits are read: \01 is a NUL byte followed by the character 1.
            s.push_back('\0');
            break;
          case '\\':
            s.push_back('\\');
            break;
          case '"':
            s.push_back('"');
            break;
          case 'x': {
            // Exactly two digits are needed, and a position past the end counts as a bad digit.
            // \x41 gives 4 * 16 + 1 = 65, the letter A.
            const int hi = i < line.size() ? HexDigit(line[i]) : -1;
            const int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              error = "bad \\x escape";
              return false;
            }
            s.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + d;
            return false;
        }
      }
      if (!closed) {
        error = "unclosed quote";
        return false;
      }
      // The star must touch the closing quote: "ab"*3 gives ababab, while after a space *3 would
      // be a word of its own. A count of 0 leaves an empty text that is still a quoted token.
      if (i < line.size() && line[i] == '*') {
        ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (start == i) {
          error = "a count must follow *";
          return false;
        }
        const long n = std::strtol(line.substr(start, i - start).c_str(), nullptr, 10);
        std::string repeated;
        for (long k = 0; k < n; ++k) repeated += s;
        s = repeated;
      }
      out.push_back({s, true});
    } else {
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') ++i;
      out.push_back({line.substr(start, i - start), false});
    }
  }
  return true;
}

// Turns milliseconds into whole microseconds, rounded: 2720.5 gives 2720500. The whole word must
// be the number. An empty word needs its own test, because strtod stops at its terminator just as
// it does after a good number.
bool ParseMs(const std::string& s, std::uint64_t& us) {
  char* end = nullptr;
  const double ms = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || ms < 0) return false;
  us = static_cast<std::uint64_t>(std::llround(ms * 1000.0));
  return true;
}

// Takes one or two hex digits and writes them back as two capitals, d as 0D, because events are
// compared as text.
bool ParseHexByte(const std::string& s, std::string& out) {
  if (s.empty() || s.size() > 2) return false;
  int v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + d;
  }
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02X", v);
  out = buf;
  return true;
}

// "U+" and four to six hex digits, written back as the recorder prints it.
bool ParseCodePoint(const std::string& s, std::string& out) {
  // Six to eight characters are the prefix and its four to six digits. Printing drops zeros beyond
  // four digits: U+0020ac becomes U+20AC.
  if (s.size() < 6 || s.size() > 8 || s.compare(0, 2, "U+") != 0) return false;
  unsigned v = 0;
  for (char c : s.substr(2)) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", v);
  out = buf;
  return true;
}

// Consecutive quoted tokens from `from` on form one text.
bool JoinText(const std::vector<Token>& t, std::size_t from, std::size_t& next, std::string& text) {
  // `next` ends at the first token not taken, where the callers look for trailing words. A quoted
  // empty text succeeds; no quoted token at all fails.
  text.clear();
  next = from;
  while (next < t.size() && t[next].quoted) text += t[next++].s;
  return next > from;
}

void AddKey(std::vector<std::string>& out, std::uint8_t vk, bool up) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "key %02X %s", vk, up ? "up" : "down");
  out.push_back(buf);
}

// The key events the US layout gives for a text, as the emitter sends them.
void TypeEvents(const std::string& text, std::vector<std::string>& out) {
  // The two arrays run in parallel. Modifiers go down in this order before the key and come up in
  // the same order after it, so a capital A gives four events: Shift down, key down, key up, Shift
  // up.
  const std::uint16_t bits[] = {VKS_SHIFT, VKS_CONTROL, VKS_ALT};
  const std::uint8_t mods[] = {VK_LSHIFT, VK_LCONTROL, VK_RMENU};
  for (char c : text) {
    const std::uint16_t scan = sim::UsLayoutLookup(static_cast<unsigned char>(c));
    // A character without a key adds no events here; a scenario that expects one names it with
    // `char`.
    if (scan == VKS_NO_KEY) continue;
    for (int i = 0; i < 3; ++i) {
      if (scan & bits[i]) AddKey(out, mods[i], false);
    }
    AddKey(out, static_cast<std::uint8_t>(scan & 0xFF), false);
    AddKey(out, static_cast<std::uint8_t>(scan & 0xFF), true);
    for (int i = 0; i < 3; ++i) {
      if (scan & bits[i]) AddKey(out, mods[i], true);
    }
  }
}

bool ParseExpect(const std::vector<Token>& t, int lineNo, Scenario& sc, std::string& error) {
  std::uint64_t at = 0;
  if (t.size() < 3 || !ParseMs(t[1].s, at)) {
    error = "expect needs a time and an event";
    return false;
  }
  std::vector<std::string> whats;
  // `next` is the first token the event did not use. `hide` has no operands, so 3 is already right
  // for it.
  std::size_t next = 3;
  const std::string& kind = t[2].s;
  std::string hex;
  if (kind == "write" && t.size() >= 5 && ParseHexByte(t[4].s, hex)) {
    whats.push_back("write " + t[3].s + " " + hex);
    next = 5;
  } else if (kind == "key" && t.size() >= 5 && ParseHexByte(t[3].s, hex) &&
             (t[4].s == "down" || t[4].s == "up")) {
    whats.push_back("key " + hex + " " + t[4].s);
    next = 5;
  } else if (kind == "tap" && t.size() >= 4 && ParseHexByte(t[3].s, hex)) {
    whats.push_back("key " + hex + " down");
    whats.push_back("key " + hex + " up");
    next = 4;
  } else if (kind == "char" && t.size() >= 4 && ParseHexByte(t[3].s, hex)) {
    whats.push_back("char " + hex);
    next = 4;
  } else if (kind == "char" && t.size() >= 4 && ParseCodePoint(t[3].s, hex)) {
    whats.push_back("char " + hex);
    next = 4;
  } else if (kind == "type") {
    std::string text;
    if (!JoinText(t, 3, next, text)) {
      error = "type needs a quoted text";
      return false;
    }
    TypeEvents(text, whats);
  } else if (kind == "hide") {
    whats.push_back("hide");
  } else {
    error = "unknown expectation '" + kind + "'";
    return false;
  }
  std::uint64_t every = 0;
  std::uint64_t until = at;
  if (next < t.size()) {
    // Exactly four more words may follow the event. An interval of 0 is refused because the loop
    // below takes 0 to mean "once".
    if (t.size() != next + 4 || t[next].s != "every" || !ParseMs(t[next + 1].s, every) ||
        every == 0 || t[next + 2].s != "until" || !ParseMs(t[next + 3].s, until)) {
      error = "trailing words: only 'every <ms> until <ms>' may follow";
      return false;
    }
  }
  // Both ends are included: at 100, every 50 until 200 expects the event at 100, 150 and 200.
  // Events of one round share its time and keep their order, so a tap stays down before up.
  for (std::uint64_t when = at; when <= until; when += every ? every : 1) {
    for (const auto& w : whats) sc.expected.push_back({when, w, lineNo});
    if (every == 0) break;
  }
  return true;
}

bool ParseAt(const std::vector<Token>& t, int lineNo, Scenario& sc, std::string& error) {
  Action a;
  a.line = lineNo;
  if (t.size() < 3 || !ParseMs(t[1].s, a.atUs)) {
    error = "at needs a time and an action";
    return false;
  }
  a.verb = t[2].s;
  std::size_t i = 3;
  if (a.verb == "send") {
    if (t.size() < 5 || t[3].quoted) {
      error = "send needs a port and a quoted text";
      return false;
    }
    a.args.push_back(t[3].s);
    if (!JoinText(t, 4, i, a.text)) {
      error = "send needs a quoted text";
      return false;
    }
    if (i < t.size()) {
      if (t.size() != i + 2 || t[i].s != "gap" || !ParseMs(t[i + 1].s, a.gapUs)) {
        error = "only 'gap <ms>' may follow the text";
        return false;
      }
    }
  } else if (a.verb == "check" && t.size() >= 4 && t[3].s == "gathered") {
    // Without a text the check is still accepted and then means that nothing may be gathered.
    a.args.push_back("gathered");
    if (!JoinText(t, 4, i, a.text) && !(t.size() == 4)) {
      error = "check gathered needs a quoted text";
      return false;
    }
  } else {
    // Only the verb and the presence of an argument are checked here. Whether the arguments of a
    // timed action fit shows when the run carries it out.
    static const char* const kVerbs[] = {"appear", "vanish", "hold", "release", "stall", "unstall",
                                         "fail",   "select", "set",  "tick",    "check"};
    bool known = false;
    for (const char* v : kVerbs) known = known || a.verb == v;
    if (!known) {
      error = "unknown action '" + a.verb + "'";
      return false;
    }
    for (; i < t.size(); ++i) a.args.push_back(t[i].s);
    // World reads args[0] without looking, so no action may leave here with an empty list.
    if (a.args.empty()) {
      error = a.verb + " needs an argument";
      return false;
    }
  }
  sc.actions.push_back(a);
  return true;
}

}  // namespace

std::string FormatMs(std::uint64_t us) {
  char buf[32];
  if (us % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(us / 1000));
  } else {
    // Three padded digits keep the fraction's place: 2720050 becomes 2720.050, then 2720.05. The
    // remainder is not zero here, so the trimming stops at a digit before it can reach the point.
    std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    return s;
  }
  return buf;
}

bool Parse(const std::string& text, Scenario& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<Token> t;
    std::string why;
    bool ok = Tokenize(line, t, why);
    // Blank lines and those with only a comment give no tokens; they are passed over but still
    // counted.
    if (ok && !t.empty()) {
      const std::string& w = t[0].s;
      if (w == "set" && t.size() == 3) {
        out.settings.push_back({t[1].s, t[2].s});
      } else if (w == "select" && t.size() == 2) {
        out.selected = std::atoi(t[1].s.c_str());
      } else if (w == "run" && t.size() == 2) {
        ok = ParseMs(t[1].s, out.runUntilUs);
        if (!ok) why = "run needs a time";
      } else if (w == "at") {
        ok = ParseAt(t, lineNo, out, why);
      } else if (w == "expect") {
        ok = ParseExpect(t, lineNo, out, why);
      } else {
        // A known first word with the wrong number of words, such as `run` without a time, ends
        // here too.
        ok = false;
        why = "unknown line";
      }
    }
    if (!ok) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace tolvane::scenario
