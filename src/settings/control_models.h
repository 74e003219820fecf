// Toolkit-neutral models of the dialog's drop-down lists and check boxes. They hold the
// state; a host's widgets mirror it. Changes made through these calls are the program's own
// and raise no change notification (so they never trigger a save); the host reports user
// actions to the dialog separately.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr int CB_ERR = -1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

class ComboBoxModel {
 public:
  // Appends an item; returns its index.
  int AddString(std::string text);
  // Replaces an item's text, keeping its place and the selection; false for an index out of
  // range. Only a text that differs is a change.
  bool SetItemText(int index, std::string text);
  // Selects index (or clears the selection with -1); returns the index, CB_ERR when out of
  // range (the selection is then cleared, as a Windows combo box does).
  int SetCurSel(int index);
  // Selects the first item whose text begins with `text`, letters (ASCII) compared without
  // regard to case, searching from start+1 to the end and then from 0 to start. A start of
  // -1 (or any index outside the list) searches like 0: from index 1 to the end, then index
  // 0 last, which is the order the settings loader relies on. An empty text matches the
  // first item searched. Returns the index found, or CB_ERR with the selection unchanged.
  int SelectString(int start, std::string_view text);
  int GetCurSel() const { return cursel_; }
  int GetCount() const { return static_cast<int>(items_.size()); }
  // The item's own text; empty for an index out of range.
  std::string GetLBText(int index) const;
  const std::vector<std::string>& Items() const { return items_; }

  // Called after every change of items or selection, for the host to mirror it.
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void Changed() {
    if (observer_) observer_();
  }
  std::vector<std::string> items_;
  int cursel_ = CB_ERR;
  std::function<void()> observer_;
};

class CheckBoxModel {
 public:
  // BST_UNCHECKED clears the box; any other state checks it (an auto check box has no
  // third state).
  void SetCheck(int state);
  int GetCheck() const { return state_; }
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  int state_ = BST_UNCHECKED;
  std::function<void()> observer_;
};

}  // namespace tolvane
