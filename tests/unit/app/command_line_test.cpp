// The Linux command line.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// Checks that argument lists become either a filled command line or an error text, and which of
// those lines the Windows program accepts. Parse puts a program name in front of the arguments and
// hands them to ParseCommandLine; the tests then look at the line or the error it gave back.
// Windows acceptance is a second step: WindowsCommandLineError takes a line that has already
// parsed and answers with an empty string when nothing in it is refused.
ParseResult Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tolvane");
  // The array has no closing null pointer, unlike the argv of main, so the count alone marks its
  // end.
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// Pins the defaults that the tables below rely on for options a case leaves out.
TEST(CommandLine, NoOptionIsTheTrayProgram) {
  const ParseResult r = Parse({});
  ASSERT_TRUE(r.line);
  EXPECT_FALSE(r.line->headless);
  EXPECT_EQ(r.line->output, OutputKind::Auto);
  EXPECT_TRUE(r.line->layout.empty());
  EXPECT_TRUE(r.line->configDir.empty());
}

TEST(CommandLine, OptionsInBothForms) {
  struct Case {
    std::vector<const char*> args;
    bool headless;
    OutputKind output;
    std::string layout;
    std::string configDir;
  };
  // A case states all four results, so an option that disturbs another one shows up too. Values
  // come both after "=" and as the next argument, and a value may hold a space or a colon.
  const std::vector<Case> cases = {
      {{"--headless", "--output=trace"}, true, OutputKind::Trace, "", ""},
      {{"--output", "uinput", "--layout=de"}, false, OutputKind::Uinput, "de", ""},
      {{"--output=x11"}, false, OutputKind::X11, "", ""},
      {{"--output=wayland-vk", "--layout=de"}, false, OutputKind::WaylandVk, "de", ""},
      {{"--layout", "us:intl", "--output=auto"}, false, OutputKind::Auto, "us:intl", ""},
      {{"--config-dir=/tmp/a b", "--headless"}, true, OutputKind::Auto, "", "/tmp/a b"},
      {{"--config-dir", "rel/dir"}, false, OutputKind::Auto, "", "rel/dir"},
      // Qt's own options are left to Qt, with their values.
      {{"-platform", "offscreen", "--headless"}, true, OutputKind::Auto, "", ""},
      {{"-reverse", "--layout=fr"}, false, OutputKind::Auto, "fr", ""},
  };
  for (const Case& c : cases) {
    // front() needs at least one argument, so an empty list can't be added to a table that is
    // traced this way.
    SCOPED_TRACE(c.args.front());
    const ParseResult r = Parse(c.args);
    // Stops the test here, because the checks that follow dereference the line.
    ASSERT_TRUE(r.line) << r.error;
    EXPECT_EQ(r.line->headless, c.headless);
    EXPECT_EQ(r.line->output, c.output);
    EXPECT_EQ(r.line->layout, c.layout);
    EXPECT_EQ(r.line->configDir, c.configDir);
  }
  EXPECT_TRUE(Parse({"--list-ports"}).line->listPorts);
  EXPECT_TRUE(Parse({"--help"}).line->help);
  EXPECT_TRUE(Parse({"--version"}).line->version);
}

// A refusal leaves the line unset and puts the reason in the error, which has to contain the
// case's text; the rest of the wording is free.
TEST(CommandLine, MistakesAreRefusedWithAReason) {
  struct Case {
    std::vector<const char*> args;
    const char* mentions;
  };
  // The numbers sit just outside what is accepted: 1001 and 5001 are one over their limits, and a
  // sign, a leading space, a fraction or a hex prefix is refused rather than read in part.
  // 4294967316 is 2^32 + 20, so a value cut to 32 bits would become 20 and pass as a valid pause.
  const std::vector<Case> cases = {
      {{"--output=wayland"}, "--output"},
      {{"--output"}, "--output"},
      {{"--layout="}, "--layout"},
      {{"--layout=:nodeadkeys"}, "--layout"},
      {{"--config-dir"}, "--config-dir"},
      {{"--config-dir="}, "--config-dir"},
      {{"--headless=yes"}, "--headless"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"COM5"}, "COM5"},
      {{"--version=2"}, "--version"},
      {{"--utf8=on"}, "--utf8"},
      {{"--utf8"}, "--utf8"},
      {{"--key-delay-ms"}, "--key-delay-ms"},
      {{"--key-delay-ms="}, "--key-delay-ms"},
      {{"--key-delay-ms=1001"}, "from 0 to 1000"},
      {{"--key-delay-ms=-1"}, "--key-delay-ms"},
      {{"--key-delay-ms=+5"}, "--key-delay-ms"},
      {{"--key-delay-ms=2.5"}, "--key-delay-ms"},
      {{"--key-delay-ms=0x10"}, "--key-delay-ms"},
      {{"--key-delay-ms", "ten"}, "--key-delay-ms"},
      {{"--key-delay-ms=4294967316"}, "--key-delay-ms"},
      {{"--suffix-delay-ms=5001"}, "from 0 to 5000"},
      {{"--suffix-delay-ms= 5"}, "--suffix-delay-ms"},
      {{"--control-keys"}, "--control-keys must be guard or all"},
      {{"--control-keys=1"}, "--control-keys must be guard or all"},
      {{"--control-keys=ALL"}, "--control-keys must be guard or all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ParseResult r = Parse(c.args);
    // A case that parses by mistake is reported and the loop goes on, since the error can be read
    // either way.
    EXPECT_FALSE(r.line);
    EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
  }
}

TEST(CommandLine, PausesInBothFormsUpToTheirLimits) {
  // An option that wasn't given stays nullopt, which keeps it apart from a pause of 0 given on
  // purpose.
  EXPECT_EQ(Parse({}).line->pacing.keyDelayMs, std::nullopt);
  EXPECT_EQ(Parse({}).line->pacing.suffixDelayMs, std::nullopt);
  // Both limits are inclusive: 1000 and 5000 are taken, while the table of mistakes refuses 1001
  // and 5001.
  const ParseResult r = Parse({"--key-delay-ms=1000", "--suffix-delay-ms", "5000"});
  ASSERT_TRUE(r.line) << r.error;
  EXPECT_EQ(r.line->pacing.keyDelayMs, 1000u);
  EXPECT_EQ(r.line->pacing.suffixDelayMs, 5000u);
  // 0 is a value of its own: it wins over the file's pause.
  EXPECT_EQ(Parse({"--key-delay-ms=0"}).line->pacing.keyDelayMs, 0u);
  // Leading zeros are no mistake: 007 is 7.
  EXPECT_EQ(Parse({"--key-delay-ms=007"}).line->pacing.keyDelayMs, 7u);
  // The Windows program takes them too (TOLVANEARGS, a shortcut's arguments).
  EXPECT_EQ(WindowsCommandLineError(*r.line), "");
  EXPECT_NE(std::string(UsageText()).find("--key-delay-ms=N"), std::string::npos);
  EXPECT_NE(std::string(WindowsUsageText()).find("--suffix-delay-ms=N"), std::string::npos);
}

TEST(CommandLine, ControlKeysForOneRunOnBothSystems) {
  EXPECT_EQ(Parse({}).line->controlKeys, std::nullopt);
  EXPECT_EQ(Parse({"--control-keys=all"}).line->controlKeys, ControlKeys::All);
  EXPECT_EQ(Parse({"--control-keys", "guard"}).line->controlKeys, ControlKeys::Guard);
  // A repeated option is no error and the last one wins, so guard followed by all gives All.
  const ParseResult r = Parse({"--control-keys=guard", "--control-keys=all"});
  ASSERT_TRUE(r.line) << r.error;
  EXPECT_EQ(r.line->controlKeys, ControlKeys::All);
  EXPECT_EQ(WindowsCommandLineError(*r.line), "");
  EXPECT_NE(std::string(UsageText()).find("--control-keys=MODE"), std::string::npos);
  EXPECT_NE(std::string(WindowsUsageText()).find("--control-keys=MODE"), std::string::npos);
}

TEST(CommandLine, Utf8SwitchOnBothSystems) {
  EXPECT_EQ(Parse({}).line->utf8, Utf8Mode::Auto);
  EXPECT_EQ(Parse({"--utf8=off"}).line->utf8, Utf8Mode::Off);
  EXPECT_EQ(Parse({"--utf8", "off", "--headless"}).line->utf8, Utf8Mode::Off);
  // The last one wins here too, even when it only brings back the default.
  EXPECT_EQ(Parse({"--utf8=off", "--utf8=auto"}).line->utf8, Utf8Mode::Auto);

  // The Windows program takes the same line, without the options of the Linux hosts.
  struct Case {
    std::vector<const char*> args;
    // Text the error must contain, which is the name of the option that Windows refuses.
    const char* refused;  // nullptr: fine on Windows
  };
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{"--utf8=off"}, nullptr},
      {{"--help"}, nullptr},
      {{"--headless"}, "--headless"},
      {{"--utf8=off", "--output=trace"}, "--output"},
      {{"--layout=de"}, "--layout"},
      {{"--config-dir=C:\\x"}, "--config-dir"},
      {{"--list-ports"}, "--list-ports"},
  };
  // Every list here has to parse first, as the refusal comes only from the Windows check. In the
  // case with --utf8=off and --output=trace the error must name --output, the one of the two that
  // Windows doesn't take.
  for (const Case& c : cases) {
    const ParseResult r = Parse(c.args);
    ASSERT_TRUE(r.line) << r.error;
    const std::string error = WindowsCommandLineError(*r.line);
    if (c.refused) {
      EXPECT_NE(error.find(c.refused), std::string::npos) << error;
    } else {
      // The empty string is the only sign of acceptance, so any text at all fails the case.
      EXPECT_EQ(error, "");
    }
  }
  EXPECT_NE(std::string(UsageText()).find("--utf8=MODE"), std::string::npos);
  EXPECT_NE(std::string(WindowsUsageText()).find("--utf8=MODE"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
