// The lines of the drop reporter, as the user reads them.
#include "supervisor/drop_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(DropReporter, SaysTheFirstDropAndTheCountAtTheEnd) {
  std::vector<std::string> said;
  DropReporter drops([&said](const std::string& l) { said.push_back(l); });
  drops.Ended();  // nothing dropped: nothing to say
  drops.Dropped("the screen is locked");
  drops.Dropped("the screen is locked");
  EXPECT_EQ(drops.Count(), 2);
  drops.Dropped("the desktop ended typing");
  drops.Ended();
  drops.Ended();
  EXPECT_EQ(said, (std::vector<std::string>{
                      "barcodes are not typed: the screen is locked",
                      "2 barcodes were not typed (the screen is locked)",
                      "barcodes are not typed: the desktop ended typing",
                      "typing again; 1 barcode was not typed (the desktop ended typing)"}));
  EXPECT_FALSE(drops.Dropping());
}

}  // namespace
}  // namespace tolvane
