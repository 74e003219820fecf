// What each place a desktop keeps its keyboard layout says, read from plain values so that
// every rule here can be checked without a desktop. The GLib back-end fetches the values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_layout.h"

namespace tolvane {

enum class DesktopFamily { Gnome, Kde, Other };

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME"); any entry may name it.
DesktopFamily DesktopFromXdg(const std::string& xdgCurrentDesktop);

// One place asked, and its answer: names, or why it has none.
struct SourceReading {
  std::string source;
  std::optional<XkbNames> names;
  std::string problem;  // set when the source exists but cannot be used: said to the user
  std::string warning;  // set when the names are used with a caveat
};

// GNOME's org.gnome.desktop.input-sources: (type, id) pairs such as ("xkb", "de+nodeadkeys").
struct InputSource {
  std::string type, id;
};
SourceReading ReadGnomeSources(const std::vector<InputSource>& sources,
                               const std::vector<InputSource>& mru,
                               const std::vector<std::string>& xkbOptions);

// KDE's kxkbrc text; activeIndex from the layout service when it answered.
SourceReading ReadKxkbrc(const std::string& text, std::optional<unsigned> activeIndex);

// Comma lists as systemd-localed and /etc/default/keyboard keep them: the first layout is
// the one a console or a fresh session starts with.
SourceReading ReadSystemLists(std::string source, const std::string& layouts,
                              const std::string& variants, const std::string& options);
// /etc/default/keyboard's shell-style text.
SourceReading ReadKeyboardDefaults(const std::string& text);

// The first reading with names that xkbcommon knows; us when there is none. The note says,
// once, each source passed over with a problem, and the chosen one's warning.
using KnownLayout = std::function<bool(const XkbNames&, std::string* why)>;
LayoutChoice ChooseLayout(const std::vector<SourceReading>& readings, const KnownLayout& known);

// "de (nodeadkeys; options compose:ralt)" for the lines said to the user.
std::string DescribeNames(const XkbNames& names);

}  // namespace tolvane
