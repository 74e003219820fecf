// The pauses in the settings file and on the command line, through the dialog's start-up and
// saves: the file keeps its own values, the command line wins while it runs and is never saved.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

const std::string kWithPauses =
    std::string(kDefaultText) + "[KEYDELAY]\r\n20\r\n[SUFFIXDELAY]\r\n150\r\n";

TEST(PacingSettings, ADefaultFileStaysItsEighteenLinesByteForByte) {
  DialogFixture f;
  f.files.files[f.iniPath] = kDefaultText;
  f.Start();
  EXPECT_EQ(f.File(), kDefaultText);
  EXPECT_EQ(f.dlg->Settings().pacing, (Pacing{0, 0}));
  // Zero written by hand is the default: not written back.
  DialogFixture z;
  z.files.files[z.iniPath] = std::string(kDefaultText) + "[KEYDELAY]\r\n0\r\n";
  z.Start();
  EXPECT_EQ(z.File(), kDefaultText);
  EXPECT_TRUE(z.host.statusLines.empty());
}

TEST(PacingSettings, TheFilesPausesAreInForceAndKeptByEverySave) {
  DialogFixture f;
  f.files.files[f.iniPath] = kWithPauses;
  f.Start();
  EXPECT_EQ(f.dlg->Settings().pacing, (Pacing{20, 150}));
  EXPECT_EQ(f.File(), kWithPauses);
  f.UserClick(IDC_FEEDBACK);
  EXPECT_EQ(f.files.saves, 2);
  std::string unchecked = kWithPauses;
  unchecked.replace(unchecked.find("[FEEDBACK]\r\n1"), 13, "[FEEDBACK]\r\n0");
  EXPECT_EQ(f.File(), unchecked);
  // Only one of them set, anywhere in the file: written in its place after [FEEDBACK].
  DialogFixture one;
  one.files.files[one.iniPath] = "[SUFFIXDELAY]\n5000\n" + std::string(kDefaultText);
  one.Start();
  EXPECT_EQ(one.File(), std::string(kDefaultText) + "[SUFFIXDELAY]\r\n5000\r\n");
}

TEST(PacingSettings, TheCommandLineWinsWhileItRunsAndIsNeverSaved) {
  struct Case {
    const char* name;
    std::string file;
    PacingOverride commandLine;
    Pacing inForce;
  };
  const Case cases[] = {
      {"both over a default file", kDefaultText, {7, 300}, {7, 300}},
      {"one over the file's two", kWithPauses, {0, std::nullopt}, {0, 150}},
      {"the other", kWithPauses, {std::nullopt, 0}, {20, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogFixture f;
    f.files.files[f.iniPath] = c.file;
    f.commandLine = c.commandLine;
    f.Start();
    EXPECT_EQ(f.dlg->Settings().pacing, c.inForce);
    EXPECT_EQ(f.File(), c.file);
    f.UserSelect(IDC_TIMES1, 4);
    EXPECT_EQ(f.dlg->Settings().pacing, c.inForce);
    EXPECT_EQ(f.File().find("[KEYDELAY]") != std::string::npos,
              c.file.find("[KEYDELAY]") != std::string::npos);
    EXPECT_EQ(f.File().find("\r\n7\r\n"), std::string::npos);
    EXPECT_EQ(f.File().find("\r\n300\r\n"), std::string::npos);
  }
}

TEST(PacingSettings, AValueThatIsNoPauseFallsBackToNoneAndIsSaidOnce) {
  struct Case {
    const char* section;
    const char* value;
    const char* range;
  };
  const Case cases[] = {
      {"[KEYDELAY]", "abc", "1000"},     {"[KEYDELAY]", "1001", "1000"},
      {"[KEYDELAY]", "-5", "1000"},      {"[KEYDELAY]", " 20", "1000"},
      {"[KEYDELAY]", "20ms", "1000"},    {"[KEYDELAY]", "", "1000"},
      {"[SUFFIXDELAY]", "5001", "5000"}, {"[SUFFIXDELAY]", "99999999999999999999", "5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " '" + c.value + "'");
    DialogFixture f;
    f.files.files[f.iniPath] = std::string(kDefaultText) + c.section + "\r\n" + c.value + "\r\n";
    f.Start();
    EXPECT_EQ(f.dlg->Settings().pacing, (Pacing{0, 0}));
    ASSERT_EQ(f.host.statusLines.size(), 1u);
    EXPECT_EQ(f.host.statusLines[0], f.iniPath + ": " + c.section + " \"" + c.value +
                                         "\" is not a whole number of milliseconds from 0 to " +
                                         c.range + "; no pause is made");
    // The other settings are untouched, and the save has no pause to write.
    EXPECT_EQ(f.File(), kDefaultText);
    f.UserClick(IDC_CUTTERM);
    EXPECT_EQ(f.host.statusLines.size(), 1u);
  }
}

}  // namespace
}  // namespace tolvane::testing
