// Text scenarios for the whole road of a barcode on the sim platform: what the world does
// (ports, bytes, failures, user choices) at given virtual times, and what the program must
// send back (key events, serial writes) at which times. README.md gives the file format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::scenario {

struct Setting {
  std::string field;
  std::string value;
};

// One thing the world or the user does at a virtual time.
struct Action {
  std::uint64_t atUs = 0;
  std::string verb;  // appear vanish send hold release fail select set tick check
  std::vector<std::string> args;
  std::string text;  // bytes of `send`, or the text of `check gathered`
  std::uint64_t gapUs = 0;
  int line = 0;
};

struct Scenario {
  std::vector<Setting> settings;
  int selected = 0;
  std::vector<Action> actions;
  // Expected events, one normalised line each ("2720 key 41 down"), with their times.
  struct Expectation {
    std::uint64_t atUs;
    std::string what;
    int line;
  };
  std::vector<Expectation> expected;
  std::uint64_t runUntilUs = 0;  // 0: two seconds after the last time named
};

// Parses a scenario file's text. On a mistake returns false with `error` naming the line.
bool Parse(const std::string& text, Scenario& out, std::string& error);

// Formats a virtual time in milliseconds as scenarios write it: "2720" or "2720.5".
std::string FormatMs(std::uint64_t us);

struct Outcome {
  std::vector<std::string> expected;  // "time what", in time order
  std::vector<std::string> actual;
  std::vector<std::string> checkFailures;
  std::string setupError;
};

Outcome Run(const Scenario& scenario);

// Expected and actual side by side around the first difference.
std::string SideBySide(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual);

}  // namespace tolvane::scenario
