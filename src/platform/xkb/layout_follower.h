// The layout an output that sends bare key codes looks characters up in. The focused window
// applies the desktop's active layout to those codes, so when the user did not name one the
// desktop is asked again before every barcode, and a switch takes effect on the next one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/say.h"
#include "platform/desktop_layout.h"
#include "platform/xkb/xkb_layout.h"

namespace tolvane {

class LayoutFollower {
 public:
  // Always the given layout (--layout).
  explicit LayoutFollower(std::unique_ptr<XkbLayout> fixed);
  // The desktop's choice, read at the first Refresh and again before every barcode. The
  // owner calls Refresh once its output is ready, so that nothing is said about a layout
  // for an output that then fails to open. `say` hears one line whenever the layout in use, or
  // the reason for it, changes.
  LayoutFollower(std::unique_ptr<DesktopLayoutSource> desktop, Say say);

  // Asks the desktop again; a new keymap is compiled only when its answer changed.
  const XkbLayout& Refresh();
  const XkbLayout& Layout() const { return *layout_; }

 private:
  std::unique_ptr<DesktopLayoutSource> desktop_;
  Say say_;
  std::unique_ptr<XkbLayout> layout_;
  XkbNames names_;
  std::string source_;
  std::string note_;
};

}  // namespace tolvane
