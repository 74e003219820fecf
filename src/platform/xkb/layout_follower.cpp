/*
 * Serves either one fixed layout or one compiled from the desktop's latest answer, which is kept
 * beside the layout so that Refresh can skip repeated work.
 */
#include "platform/xkb/layout_follower.h"

#include <utility>

namespace tolvane {
namespace {

std::string Describe(const XkbNames& names) {
  std::string text = names.layout;
  if (!names.variant.empty()) text += ", variant " + names.variant;
  if (!names.options.empty()) text += ", options " + names.options;
  return text;
}

}  // namespace

LayoutFollower::LayoutFollower(std::unique_ptr<XkbLayout> fixed) : layout_(std::move(fixed)) {}

LayoutFollower::LayoutFollower(std::unique_ptr<DesktopLayoutSource> desktop, Say say)
    : desktop_(std::move(desktop)), say_(std::move(say)) {}

const XkbLayout& LayoutFollower::Refresh() {
  if (!desktop_) return *layout_;
  const LayoutChoice choice = desktop_->Current();
  if (layout_ && choice.names == names_ && choice.source == source_ && choice.note == note_)
    return *layout_;
  std::string error;
  std::unique_ptr<XkbLayout> next =
      XkbLayout::FromNames(choice.names.layout, choice.names.variant, choice.names.options, &error);
  std::string note = choice.note;
  XkbNames used = choice.names;
  // With an earlier layout in hand nothing is stored, so the next call tries these names again.
  if (!next) {
    // The source vouched for these names, so only a broken XKB installation gets here.
    if (layout_) return *layout_;
    // Success leaves `error` untouched, so the note still carries the first failure.
    next = XkbLayout::FromNames("us", "", &error);
    used = {"us", "", ""};
    note = "cannot compile " + Describe(choice.names) + ": " + error;
  }
  if (used != names_ || !layout_)
    say_("keyboard layout for typing: " + Describe(used) + ", from " + choice.source);
  if (!note.empty() && note != note_) say_("keyboard layout: " + note);
  // Frees the previous layout: references from earlier calls end here.
  layout_ = std::move(next);
  // The answer, not `used`: if "de" fell back to "us", another "de" returns early.
  names_ = choice.names;
  source_ = choice.source;
  note_ = choice.note;
  return *layout_;
}

}  // namespace tolvane
