// Runs every tests/scenarios/*.scn on the sim platform and compares what the program sent
// (key events, serial writes, hides) with what the file expects, side by side.
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane::scenario {
namespace {

// Turns each scenario file into a test of its own: the file stems are collected and sorted, become
// the suite's parameters, and each test reads, parses and runs the file it is named after. A file
// that can't be read, parsed or set up ends its test at once. Failed checks and a difference in
// events are both reported, so one run shows both.
std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVANE_SCENARIO_DIR)) {
    if (entry.path().extension() == ".scn") files.push_back(entry.path().stem().string());
  }
  // Directory iteration has no specified order; sorting keeps the test order the same everywhere.
  std::sort(files.begin(), files.end());
  return files;
}

class ScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioTest, Runs) {
  const std::string path = std::string(TOLVANE_SCENARIO_DIR) + "/" + GetParam() + ".scn";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  Scenario sc;
  std::string error;
  ASSERT_TRUE(Parse(text.str(), sc, error)) << path << ": " << error;
  // Without this, a file that expects nothing would pass whenever the program sent nothing.
  ASSERT_FALSE(sc.expected.empty()) << path << ": a scenario must expect something";
  const Outcome out = scenario::Run(sc);
  ASSERT_TRUE(out.setupError.empty()) << path << ": " << out.setupError;
  // For writing expectations: the whole run as it happened.
  if (std::getenv("TOLVANE_SCENARIO_DUMP") != nullptr) {
    for (const auto& line : out.actual) std::printf("actual %s\n", line.c_str());
    for (const auto& line : out.expected) std::printf("expected %s\n", line.c_str());
  }
  for (const auto& f : out.checkFailures) ADD_FAILURE() << path << ": " << f;
  EXPECT_TRUE(out.expected == out.actual) << path << ": events differ\n"
                                          << SideBySide(out.expected, out.actual);
}

// gtest accepts only letters, digits and underscores here, and names must be unique: "a-b" and
// "a_b" would both become "a_b" and clash.
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, ScenarioTest, ::testing::ValuesIn(ScenarioFiles()), TestName);

}  // namespace
}  // namespace tolvane::scenario
