// [CONTROLKEYS] in the settings file and --control-keys on the command line, through the
// dialog's start-up and saves: the file keeps its own value, the command line wins while it
// runs and is never saved, a value that is neither 0 nor 1 is said and guards.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"

namespace tolvane::testing {
namespace {

TEST(ControlKeysSettings, FileAndCommandLine) {
  const std::string set = std::string(kDefaultText) + "[CONTROLKEYS]\r\n1\r\n";
  const std::string afterPauses =
      std::string(kDefaultText) +
      "[KEYDELAY]\r\n20\r\n[SUFFIXDELAY]\r\n150\r\n[CONTROLKEYS]\r\n1\r\n";
  struct Case {
    const char* what;
    std::string file;
    std::optional<ControlKeys> option;
    ControlKeys inForce;
    std::string saved;
  };
  const Case cases[] = {
      {"a default file guards and stays 18 lines", kDefaultText, std::nullopt, ControlKeys::Guard,
       kDefaultText},
      {"1 types every control byte and is kept", set, std::nullopt, ControlKeys::All, set},
      {"0 is the default: not written back", std::string(kDefaultText) + "[CONTROLKEYS]\r\n0\r\n",
       std::nullopt, ControlKeys::Guard, kDefaultText},
      {"after the pauses, wherever the file had it",
       "[CONTROLKEYS]\n1\n[SUFFIXDELAY]\n150\n" + std::string(kDefaultText) + "[KEYDELAY]\n20\n",
       std::nullopt, ControlKeys::All, afterPauses},
      {"--control-keys=all over a default file, never saved", kDefaultText, ControlKeys::All,
       ControlKeys::All, kDefaultText},
      {"--control-keys=guard over the file's 1, which is kept", set, ControlKeys::Guard,
       ControlKeys::Guard, set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogFixture f;
    f.files.files[f.iniPath] = c.file;
    f.controlKeysOption = c.option;
    f.Start();
    EXPECT_EQ(f.dlg->Settings().controlKeys, c.inForce);
    EXPECT_EQ(f.File(), c.saved);
    EXPECT_TRUE(f.host.statusLines.empty());
    // Every later save keeps the file's value, whatever is in force.
    f.UserSelect(IDC_TIMES1, 4);
    EXPECT_EQ(f.dlg->Settings().controlKeys, c.inForce);
    EXPECT_EQ(f.File().find("[CONTROLKEYS]") != std::string::npos,
              c.saved.find("[CONTROLKEYS]") != std::string::npos);
  }
}

TEST(ControlKeysSettings, AJunkValueIsSaidOnceAndGuards) {
  for (const char* value : {"2", "yes", " 1", "1 ", "", "01"}) {
    SCOPED_TRACE(std::string("'") + value + "'");
    DialogFixture f;
    f.files.files[f.iniPath] = std::string(kDefaultText) + "[CONTROLKEYS]\r\n" + value + "\r\n";
    f.Start();
    EXPECT_EQ(f.dlg->Settings().controlKeys, ControlKeys::Guard);
    ASSERT_EQ(f.host.statusLines.size(), 1u);
    EXPECT_EQ(f.host.statusLines[0],
              f.iniPath + ": [CONTROLKEYS] \"" + value +
                  "\" is not 0 or 1; control bytes that would press shortcuts are left out of "
                  "barcodes");
    EXPECT_EQ(f.File(), kDefaultText);
    f.UserClick(IDC_CUTTERM);
    EXPECT_EQ(f.host.statusLines.size(), 1u);
  }
}

}  // namespace
}  // namespace tolvane::testing
