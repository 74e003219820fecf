// The keyboard layout the user chose on the desktop, for outputs that must look characters up
// in the same layout the focused window will apply to the key codes they send.
#pragma once

#include <memory>
#include <string>

namespace tolvane {

// XKB rule names, as setxkbmap and xkbcommon take them; empty strings mean "none".
struct XkbNames {
  std::string layout, variant, options;
  bool operator==(const XkbNames&) const = default;
};

struct LayoutChoice {
  XkbNames names;
  std::string source;  // where it came from: "GNOME input sources", "kxkbrc", ...
  std::string note;    // why earlier sources were passed over, or a warning about this one
};

class DesktopLayoutSource {
 public:
  virtual ~DesktopLayoutSource() = default;
  // Asked again for every barcode: the user may switch layouts at any time.
  virtual LayoutChoice Current() = 0;
};

// The desktop's active input source, then the system's keyboard configuration, then us.
std::unique_ptr<DesktopLayoutSource> MakeDesktopLayoutSource();

}  // namespace tolvane
