// The suffix-key vocabulary: whole-name lookups and the shape the lists rely on.
#include "keys/key_name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>

namespace tolvane {
namespace {

TEST(KeyNameTable, LookupMatchesWholeNamesOnly) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> vk;
  };
  const Case cases[] = {
      {"{ENTER}", 0x0D},
      {"{enter}", std::nullopt},
      {"{Enter}", std::nullopt},
      {"{ENTER} ", std::nullopt},
      {" {ENTER}", std::nullopt},
      {"ENTER", std::nullopt},
      {"{ENTER", std::nullopt},
      {"{ENTER}{ENTER}", std::nullopt},
      {"", std::nullopt},
      {"{F1}", 0x70},
      {"{F10}", 0x79},
      {"{F1", std::nullopt},
      {"{F16}", 0x7F},
      {"{F17}", std::nullopt},
      {"{CAPSLOCK}", 0x14},
      {"{BREAK}", 0x13},  // Pause, not Control-Break 0x03
      {"{HELP}", 0x2F},   // Help, not F1
      {"{PRTSC}", 0x2C},
      {"{NONE}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("name [") + c.name + "]");
    EXPECT_EQ(KeyNameTable::KeyCode(c.name), c.vk);
  }
  // An embedded NUL is part of the name, not its end.
  EXPECT_EQ(KeyNameTable::KeyCode(std::string_view("{TAB}\0", 6)), std::nullopt);
}

TEST(KeyNameTable, NoneTestIsExact) {
  EXPECT_TRUE(KeyNameTable::IsNone("{NONE}"));
  for (const char* name : {"{none}", "{NONE} ", "NONE", "", "{NONE"}) {
    EXPECT_FALSE(KeyNameTable::IsNone(name)) << name;
  }
}

TEST(KeyNameTable, ListOrderAndDefaults) {
  const auto& entries = KeyNameTable::Entries();
  ASSERT_EQ(entries.size(), 37u);
  EXPECT_EQ(entries[0].name, "{NONE}");
  EXPECT_EQ(entries[0].vk, std::nullopt);
  EXPECT_EQ(entries[KeyNameTable::kDefaultTermi1].name, "{ENTER}");
  EXPECT_EQ(entries[KeyNameTable::kDefaultTermi2].name, "{NONE}");

  // Named keys in alphabetical order, then F1..F16 by number with consecutive codes.
  std::size_t firstF = 0;
  while (firstF < entries.size() && entries[firstF].name != "{F1}") ++firstF;
  ASSERT_EQ(firstF, 21u);
  for (std::size_t i = 2; i < firstF; ++i) {
    EXPECT_LT(entries[i - 1].name, entries[i].name) << "position " << i;
  }
  for (std::size_t i = firstF; i < entries.size(); ++i) {
    const int n = static_cast<int>(i - firstF) + 1;
    EXPECT_EQ(entries[i].name, "{F" + std::to_string(n) + "}");
    EXPECT_EQ(entries[i].vk, 0x70 + n - 1);
  }

  // Every name is braced upper case, unique even ignoring case, and has a key except {NONE};
  // a lookup finds each entry's own code.
  std::set<std::string> folded;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name(entries[i].name);
    SCOPED_TRACE(name);
    EXPECT_EQ(name.front(), '{');
    EXPECT_EQ(name.back(), '}');
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char ch) { return std::islower(ch); }));
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char ch) { return std::tolower(ch); });
    EXPECT_TRUE(folded.insert(lower).second);
    EXPECT_EQ(entries[i].vk.has_value(), i != 0);
    EXPECT_EQ(KeyNameTable::KeyCode(name), entries[i].vk);
  }
}

}  // namespace
}  // namespace tolvane
