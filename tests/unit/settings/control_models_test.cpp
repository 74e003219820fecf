/*
 * Checks the list and check box models that stand behind the settings controls, without any
 * window. The list tests build a model, run a search or set a selection, and then compare both the
 * returned index and the selection left behind, because a failed search must not disturb the
 * latter. The observer tests count callbacks, which is how a host learns that it has something to
 * mirror. Each table row works on a fresh list, so rows do not depend on one another.
 */
#include "settings/control_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// A selected value of -1 leaves the list without a selection, which some rows use as their
// starting state.
ComboBoxModel MakeList(const std::vector<std::string>& items, int selected) {
  ComboBoxModel list;
  for (const auto& item : items) list.AddString(item);
  list.SetCurSel(selected);
  return list;
}

// The port list's shape: "none" then COM1..COM255.
ComboBoxModel PortList() {
  // With "none" at index 0, the index of every other item equals its port number.
  ComboBoxModel list;
  list.AddString("none");
  for (int n = 1; n <= 255; ++n) list.AddString("COM" + std::to_string(n));
  list.SetCurSel(0);
  return list;
}

struct SelectCase {
  const char* name;
  std::vector<std::string> items;
  int selected_before;
  int start;
  std::string text;
  int result;
  int selected_after;
};

// The search begins at the item after start, wraps round and tries start itself last, taking the
// first item that begins with the text in any case. With start 0, "{N" therefore finds {NUMLOCK}
// at 1 before {NONE} at 0. Starts of -1 and 99 also give 1, where a search beginning at index 0
// would give 0.
TEST(ComboBoxModelTest, SelectStringSearchOrderAndMatching) {
  const std::vector<std::string> keys = {"{NONE}", "{NUMLOCK}", "{F1}", "{F10}", "{ENTER}"};
  const std::vector<std::string> digits = {"0", "1", "10", "2", "01"};
  const SelectCase cases[] = {
      {"exact text", keys, 4, 0, "{F1}", 2, 2},
      {"prefix picks first from index 1", keys, 4, 0, "{F", 2, 2},
      {"case is ignored", keys, 0, 0, "{enter}", 4, 4},
      {"upper-case query on lower items", {"abc", "xyz"}, 0, 0, "XY", 1, 1},
      {"index 0 is tried last", keys, 4, 0, "{N", 1, 1},
      {"index 0 found when nothing else matches", keys, 4, 0, "{NO", 0, 0},
      {"start -1 searches like 0", keys, 4, -1, "{N", 1, 1},
      {"start out of range searches like 0", keys, 4, 99, "{N", 1, 1},
      {"no match keeps selection", keys, 3, 0, "{X}", CB_ERR, 3},
      {"no match keeps cleared selection", keys, -1, 0, "zzz", CB_ERR, CB_ERR},
      {"longer text than item never matches", keys, 2, 0, "{F1}x", CB_ERR, 2},
      {"empty text matches the first item searched", digits, 0, 0, "", 1, 1},
      {"digit prefix: 1 before 10", digits, 3, 0, "1", 1, 1},
      {"leading zero finds its own item only", digits, 3, 0, "0", 4, 4},
      {"wraps after start: start 2 searches 3,4,0,1", digits, 3, 2, "1", 1, 1},
      {"start at last item wraps to 0 first", digits, 3, 4, "0", 0, 0},
      {"start at last item wraps to 0 for 1", digits, 3, 4, "1", 1, 1},
      {"single item list", {"only"}, -1, 0, "ONLY", 0, 0},
      {"empty list", {}, -1, 0, "x", CB_ERR, CB_ERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComboBoxModel list = MakeList(c.items, c.selected_before);
    EXPECT_EQ(list.SelectString(c.start, c.text), c.result);
    EXPECT_EQ(list.GetCurSel(), c.selected_after);
  }
}

// A prefix search is enough for port names because the items ascend: "COM1" meets index 1 before
// 10 to 19 and 100 to 199, and "COM25" meets 25 before 250. "NO" matches only "none", which is
// tried last.
TEST(ComboBoxModelTest, PortNumbersSelectTheirOwnItem) {
  struct {
    std::string text;
    int index;
  } cases[] = {{"COM1", 1},   {"COM15", 15},   {"COM150", 150}, {"COM255", 255},
               {"com7", 7},   {"COM", 1},      {"COMnone", -1}, {"COM256", -1},
               {"COM 5", -1}, {"COM5 ", -1},   {"COMCOM5", -1}, {"COM2", 2},
               {"COM25", 25}, {"COM250", 250}, {"none", 0},     {"NO", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ComboBoxModel list = PortList();
    // No row expects 42, so finding it afterwards proves that a failed search left the selection
    // alone.
    list.SetCurSel(42);
    const int result = list.SelectString(0, c.text);
    EXPECT_EQ(result, c.index);
    EXPECT_EQ(list.GetCurSel(), c.index == -1 ? 42 : c.index);
  }
}

TEST(ComboBoxModelTest, SetCurSelAndItemText) {
  ComboBoxModel list = MakeList({"a", "b", "c"}, 0);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.SetCurSel(2), 2);
  EXPECT_EQ(list.GetCurSel(), 2);
  EXPECT_EQ(list.GetLBText(2), "c");
  // Out of range clears the selection, as a Windows combo box does.
  EXPECT_EQ(list.SetCurSel(3), CB_ERR);
  EXPECT_EQ(list.GetCurSel(), CB_ERR);
  EXPECT_EQ(list.SetCurSel(1), 1);
  // Clearing on purpose also returns CB_ERR, so the return value alone cannot tell a requested
  // clear from a bad index.
  EXPECT_EQ(list.SetCurSel(-1), CB_ERR);
  EXPECT_EQ(list.GetCurSel(), CB_ERR);
  // Reading the text at an index of -1 gives an empty string, so GetLBText(GetCurSel()) is defined
  // even with nothing selected.
  EXPECT_EQ(list.GetLBText(-1), "");
  EXPECT_EQ(list.GetLBText(3), "");
  // AddString returns the new item's index: three items were there, so the fourth gets 3.
  EXPECT_EQ(list.AddString("d"), 3);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ComboBoxModelTest, NewListHasNoSelection) {
  ComboBoxModel list;
  EXPECT_EQ(list.GetCurSel(), CB_ERR);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ComboBoxModelTest, ObserverSeesEveryChangeButNotFailedSearch) {
  ComboBoxModel list;
  int calls = 0;
  list.SetObserver([&] { ++calls; });
  list.AddString("alpha");
  list.AddString("beta");
  EXPECT_EQ(calls, 2);
  list.SetCurSel(1);
  EXPECT_EQ(calls, 3);
  // Moves the selection from "beta" to "alpha" and must notify once for the whole call, taking the
  // count from 3 to 4.
  list.SelectString(0, "al");
  EXPECT_EQ(calls, 4);
  list.SelectString(0, "gamma");  // nothing changed: the host has nothing to mirror
  EXPECT_EQ(calls, 4);
}

TEST(CheckBoxModelTest, StatesAndObserver) {
  CheckBoxModel box;
  EXPECT_EQ(box.GetCheck(), BST_UNCHECKED);
  int calls = 0;
  box.SetObserver([&] { ++calls; });
  // The value 2 is Win32's indeterminate state; this two-state model stores it as checked. Each
  // step changes the state, so three notifications are expected.
  const struct {
    int set;
    int expected;
  } steps[] = {{BST_CHECKED, BST_CHECKED}, {BST_UNCHECKED, BST_UNCHECKED}, {2, BST_CHECKED}};
  for (const auto& s : steps) {
    box.SetCheck(s.set);
    EXPECT_EQ(box.GetCheck(), s.expected) << s.set;
  }
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tolvane
