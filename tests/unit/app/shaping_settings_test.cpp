// [STRIPAIM], [DUPLICATE], [REPLACE] and [TEMPLATE] through the dialog's start-up and saves,
// and their command-line options: the file keeps its own values in a fixed order, the command
// line wins while it runs and is never saved, a value that cannot be read is said and unset; a
// rule or a template that cannot be read stays in the file as written.
#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

// The default text with the optional sections after it, in the order a save writes them: one value
// section each, one [REPLACE] for each rule, and [TEMPLATE] last. It serves both as input and as
// the exact text expected back, so a change to the writing order or to the line ends shows up
// here.
const std::string kAll = std::string(kDefaultText) +
                         "[CONTROLKEYS]\r\n1\r\n"
                         "[STRIPAIM]\r\n1\r\n"
                         "[DUPLICATE]\r\n1000\r\n"
                         "[REPLACE]\r\n\\x1D => {TAB}\r\n"
                         "[REPLACE]\r\n]C1 ^ID: =>\r\n"
                         "[TEMPLATE]\r\n{F2}ID-{DATA}\r\n";

// Start-up reads the file, applies the option and writes the file back at once, so each case
// compares two results: the settings in force, which include the option, and the saved text, which
// must not.
TEST(ShapingSettings, FileAndCommandLine) {
  Shaping all;
  all.stripAim = true;
  all.duplicateMs = 1000;
  all.replace = {"\\x1D => {TAB}", "]C1 ^ID: =>"};
  all.templateText = "{F2}ID-{DATA}";
  // An option that is given differs from one left out, even when it equals the default. Here false
  // and 0 must beat the file's 1 and 1000, while the empty override of the other cases leaves the
  // file's values in force. The rules are replaced as a whole: "a => b" stands alone and is not
  // added to the file's two.
  ShapingOverride overrideAll;
  overrideAll.stripAim = false;
  overrideAll.duplicateMs = 0;
  overrideAll.replace = std::vector<std::string>{"a => b"};
  overrideAll.templateText = "{DATA}{TAB}";
  struct Case {
    const char* what;
    std::string file;
    ShapingOverride option;
    Shaping inForce;
    std::string saved;
  };
  const Case cases[] = {
      {"a default file shapes nothing and stays 18 lines", kDefaultText, {}, {}, kDefaultText},
      {"every section is kept, in order", kAll, {}, all, kAll},
      {"written back in order wherever the file had them, rules in their own order",
       "[TEMPLATE]\n{F2}ID-{DATA}\n[REPLACE]\n\\x1D => {TAB}\n[DUPLICATE]\n1000\n" +
           std::string(kDefaultText) + "[REPLACE]\n]C1 ^ID: =>\n[STRIPAIM]\n1\n[CONTROLKEYS]\n1\n",
       {},
       all,
       kAll},
      {"0 is the default: not written back",
       std::string(kDefaultText) + "[STRIPAIM]\r\n0\r\n[DUPLICATE]\r\n0\r\n",
       {},
       {},
       kDefaultText},
      {"the command line over every file value, which are kept", kAll, overrideAll,
       overrideAll.Over(all), kAll},
      {"the command line over a default file, never saved", kDefaultText, overrideAll,
       overrideAll.Over({}), kDefaultText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogFixture f;
    f.files.files[f.iniPath] = c.file;
    f.shapingOption = c.option;
    f.Start();
    EXPECT_EQ(f.dlg->Settings().shaping, c.inForce);
    EXPECT_EQ(f.File(), c.saved);
    // Values that can be read cause no message, and neither does an option that overrides them.
    EXPECT_TRUE(f.host.statusLines.empty());
    // Changing an unrelated setting forces a second save while the option is still in force, which
    // would show an option leaking into the file later on. Index 4 selects the value 5, so the
    // text of [TIMES1] now differs and only the part from [TIMES2] on can be compared.
    f.UserSelect(IDC_TIMES1, 4);
    EXPECT_EQ(f.dlg->Settings().shaping, c.inForce);
    // Everything after [TIMES1] is as saved before.
    EXPECT_TRUE(f.File().ends_with(c.saved.substr(c.saved.find("[TIMES2]"))));
  }
}

TEST(ShapingSettings, AValueThatCannotBeReadIsSaidAndUnset) {
  // With "{DATA}" in front this makes 262 characters, with "a => " 261, both over the limit of
  // 255. The message for such a value leaves the text itself out.
  const std::string tooLong(256, 'x');
  struct Case {
    const char* header;
    std::string value;
    std::string said;  // after the path and ": "
  };
  const Case cases[] = {
      {"[STRIPAIM]", "yes", "[STRIPAIM] \"yes\" is not 0 or 1; AIM identifiers are typed"},
      {"[DUPLICATE]", "60001",
       "[DUPLICATE] \"60001\" is not a whole number of milliseconds from 0 to 60000; a barcode "
       "scanned twice is typed twice"},
      {"[DUPLICATE]", "-5",
       "[DUPLICATE] \"-5\" is not a whole number of milliseconds from 0 to 60000; a barcode "
       "scanned twice is typed twice"},
      {"[REPLACE]", "\\x1D {TAB}",
       "[REPLACE] \"\\x1D {TAB}\" is not a rule FIND => REPLACEMENT (bytes as \\xNN, keys as "
       "{TAB}, a \"{\" as \\x7B); the rule does nothing until it is mended"},
      {"[REPLACE]", "a => {TABB}",
       "[REPLACE] \"a => {TABB}\" is not a rule FIND => REPLACEMENT (bytes as \\xNN, keys as "
       "{TAB}, a \"{\" as \\x7B); the rule does nothing until it is mended"},
      {"[TEMPLATE]", "{F2}",
       "[TEMPLATE] \"{F2}\" is not a template with {DATA} (keys as {TAB}, a \"{\" as \\x7B); "
       "barcodes are typed as they are until it is mended"},
      {"[TEMPLATE]", "{DATA}" + tooLong,
       "[TEMPLATE] is longer than 255 characters; barcodes are typed as they are until it is "
       "mended"},
      {"[REPLACE]", "a => " + tooLong,
       "[REPLACE] is longer than 255 characters; the rule does nothing until it is mended"},
  };
  for (const Case& c : cases) {
    // The inner brackets make a std::string first; without them two char pointers would be added,
    // which does not compile.
    SCOPED_TRACE(c.header + (" " + c.value));
    DialogFixture f;
    // What follows a value too long for one line is still read.
    f.files.files[f.iniPath] =
        std::string(kDefaultText) + c.header + "\r\n" + c.value + "\r\n[STRIPAIM]\r\n1\r\n";
    f.Start();
    const std::string header = c.header;
    // A rule or a template stays in the file for the user to mend. A bad number is dropped, and
    // since its setting is then at the default, its section is not written back.
    const bool kept = header == "[REPLACE]" || header == "[TEMPLATE]";
    Shaping expected;
    // The good [STRIPAIM] at the end of the file counts in every case. In the "yes" case it comes
    // after a bad section of the same name and still takes effect.
    expected.stripAim = true;
    // The settings hold the rule's text exactly as written although it does nothing; the next save
    // could not write it back otherwise. The template below is held the same way.
    if (header == "[REPLACE]") expected.replace = {c.value};
    if (header == "[TEMPLATE]") expected.templateText = c.value;
    EXPECT_EQ(f.dlg->Settings().shaping, expected);
    ASSERT_EQ(f.host.statusLines.size(), 1u);
    EXPECT_EQ(f.host.statusLines[0], f.iniPath + ": " + c.said);
    // The kept section comes after [STRIPAIM] here although the input had it before, because the
    // fixed order holds for unreadable text too.
    EXPECT_EQ(f.File(), std::string(kDefaultText) + "[STRIPAIM]\r\n1\r\n" +
                            (kept ? header + "\r\n" + c.value + "\r\n" : ""));
    // Changing another setting afterwards must not repeat the message.
    f.UserClick(IDC_CUTTERM);
    EXPECT_EQ(f.host.statusLines.size(), 1u);
  }
}

// The limit is inclusive: "a => " is 5 characters and 250 more make 255, which is read, kept and
// written back with no message.
TEST(ShapingSettings, ALineOfExactly255CharactersIsRead) {
  const std::string rule = "a => " + std::string(250, 'b');
  DialogFixture f;
  f.files.files[f.iniPath] = std::string(kDefaultText) + "[REPLACE]\r\n" + rule + "\r\n";
  f.Start();
  EXPECT_EQ(f.dlg->Settings().shaping.replace, std::vector<std::string>{rule});
  EXPECT_TRUE(f.host.statusLines.empty());
  EXPECT_EQ(f.File(), std::string(kDefaultText) + "[REPLACE]\r\n" + rule + "\r\n");
}

TEST(ShapingSettings, CommandLineOptions) {
  const auto parse = [](std::vector<const char*> args) {
    // The program's name goes first, as in a real argv, so the options start at index 1.
    args.insert(args.begin(), "tolvane");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
  };
  // Both forms are covered, "--name=value" and "--name value". In "--replace=^0 =>" only the first
  // "=" ends the name, so the value is "^0 =>" with its own "=" intact. A repeated --replace adds
  // a rule, in the order given.
  const ParseResult good = parse({"--strip-aim=1", "--duplicate-ms", "250", "--replace",
                                  "\\x1D => {TAB}", "--replace=^0 =>", "--template={F2}{DATA}"});
  ASSERT_TRUE(good.line) << good.error;
  const ShapingOverride& s = good.line->shaping;
  EXPECT_EQ(s.stripAim, true);
  EXPECT_EQ(s.duplicateMs, 250u);
  EXPECT_EQ(s.replace, (std::vector<std::string>{"\\x1D => {TAB}", "^0 =>"}));
  EXPECT_EQ(s.templateText, "{F2}{DATA}");
  EXPECT_EQ(WindowsCommandLineError(*good.line), "");
  const struct {
    const char* arg;
    const char* error;
  } bad[] = {
      {"--strip-aim=yes", "--strip-aim must be 0 or 1"},
      {"--duplicate-ms=60001",
       "--duplicate-ms needs a whole number of milliseconds from 0 to 60000"},
      {"--replace=a", "--replace needs a rule FIND => REPLACEMENT (bytes as \\xNN, keys as {TAB})"},
      {"--template={F2}", "--template needs a text with {DATA} (keys as {TAB})"},
  };
  // Unlike a bad value in the file, which is said and passed over, one bad option refuses the
  // whole command line: there is no parsed line, only the error.
  for (const auto& b : bad) {
    const ParseResult r = parse({b.arg});
    EXPECT_FALSE(r.line) << b.arg;
    EXPECT_EQ(r.error, b.error);
  }
}

}  // namespace
}  // namespace tolvane::testing
