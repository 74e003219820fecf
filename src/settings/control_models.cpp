/*
 * Keeps list items, a selection and a check state, and calls the host's observer after the new
 * value is stored, so that it reads the finished state. Indexes are range-checked before items_ is
 * accessed. SelectString finds its item by prefix, ignoring ASCII case.
 */
#include "settings/control_models.h"

#include <cstddef>

namespace tolvane {

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view item, std::string_view prefix) {
  if (prefix.size() > item.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(item[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace

int ComboBoxModel::AddString(std::string text) {
  items_.push_back(std::move(text));
  Changed();
  return GetCount() - 1;
}

bool ComboBoxModel::SetItemText(int index, std::string text) {
  if (index < 0 || index >= GetCount()) return false;
  auto& item = items_[static_cast<std::size_t>(index)];
  if (item == text) return true;
  item = std::move(text);
  Changed();
  return true;
}

int ComboBoxModel::SetCurSel(int index) {
  if (index < 0 || index >= GetCount()) {
    cursel_ = CB_ERR;
    Changed();
    return CB_ERR;
  }
  cursel_ = index;
  Changed();
  return index;
}

int ComboBoxModel::SelectString(int start, std::string_view text) {
  const int count = GetCount();
  if (count == 0) return CB_ERR;
  if (start < 0 || start >= count) start = 0;
  // Steps run from 1 to count so that start itself is tried last: with 3 items, start -1 becomes 0
  // and the order is 1, 2, 0; start 2 gives 0, 1, 2.
  for (int step = 1; step <= count; ++step) {
    const int index = (start + step) % count;
    if (StartsWithNoCase(items_[static_cast<std::size_t>(index)], text)) {
      cursel_ = index;
      Changed();
      return index;
    }
  }
  return CB_ERR;
}

std::string ComboBoxModel::GetLBText(int index) const {
  if (index < 0 || index >= GetCount()) return std::string();
  return items_[static_cast<std::size_t>(index)];
}

void CheckBoxModel::SetCheck(int state) {
  state_ = (state == BST_UNCHECKED) ? BST_UNCHECKED : BST_CHECKED;
  // The observer is called even when the state is the same as before, unlike in SetItemText.
  if (observer_) observer_();
}

}  // namespace tolvane
