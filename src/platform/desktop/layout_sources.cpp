/*
 * Turns the forms in which desktops and the system keep keyboard settings into XKB names, then
 * picks one set. A reading ends in one of three states: names, perhaps with a warning; a problem,
 * when the setting is there but unusable; or neither, when it has nothing to say. ChooseLayout
 * walks the readings in the order given, so its caller sets the precedence, and gathers the
 * problems into the note of its choice. The functions keep no state between calls.
 */
#include "platform/desktop/layout_sources.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/desktop/keyboard_defaults.h"

namespace tolvane {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, separator)) parts.push_back(Trim(part));
  // getline reports no empty part after a final separator, so it is added here: "us," gives two
  // parts, "us" and an empty one. An empty string gives no parts at all.
  if (!s.empty() && s.back() == separator) parts.emplace_back();
  return parts;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes;
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads past the end as empty, so a variant list shorter than its layout list simply means no
// variant.
std::string At(const std::vector<std::string>& list, std::size_t i) {
  return i < list.size() ? list[i] : std::string();
}

// "de+nodeadkeys" → de, nodeadkeys.
XkbNames FromXkbId(const std::string& id) {
  const auto plus = id.find('+');
  // Without a plus sign, substr up to npos takes the whole id as the layout.
  return {id.substr(0, plus), plus == std::string::npos ? "" : id.substr(plus + 1), ""};
}

std::string JoinOptions(const std::vector<std::string>& options) {
  std::string joined;
  for (const std::string& option : options) {
    if (option.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += option;
  }
  return joined;
}

bool SameSource(const InputSource& a, const InputSource& b) {
  return a.type == b.type && a.id == b.id;
}

}  // namespace

DesktopFamily DesktopFromXdg(const std::string& xdgCurrentDesktop) {
  // The first entry recognized decides: "ubuntu:GNOME" passes over ubuntu and gives Gnome.
  for (const std::string& entry : Split(xdgCurrentDesktop, ':')) {
    const std::string name = Lower(entry);
    if (name == "gnome" || name == "gnome-classic" || name == "gnome-flashback")
      return DesktopFamily::Gnome;
    if (name == "kde") return DesktopFamily::Kde;
  }
  return DesktopFamily::Other;
}

SourceReading ReadGnomeSources(const std::vector<InputSource>& sources,
                               const std::vector<InputSource>& mru,
                               const std::vector<std::string>& xkbOptions) {
  SourceReading reading{"GNOME input sources", std::nullopt, "", ""};
  if (sources.empty()) return reading;  // GNOME then follows the system's configuration
  // The most recently used source is the active one, but the list keeps sources the user
  // has since removed: only one still configured counts.
  const InputSource* active = &sources.front();
  // With us and de configured and fr, de in the recent list, fr is skipped and de is chosen. If
  // nothing matches, the first configured source stays active.
  for (const InputSource& used : mru) {
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const InputSource& s) { return SameSource(s, used); });
    if (it != sources.end()) {
      active = &*it;
      break;
    }
  }
  XkbNames names;
  if (active->type == "xkb") {
    names = FromXkbId(active->id);
  } else if (active->type == "ibus" && active->id.rfind("xkb:", 0) == 0) {
    // IBus wraps plain layouts as engines named xkb:LAYOUT:VARIANT:LANGUAGE.
    const std::vector<std::string> parts = Split(active->id, ':');
    // Part 0 is the xkb prefix. "xkb:de:nodeadkeys:ger" gives de with nodeadkeys, and
    // "xkb:us::eng" gives us with an empty variant.
    names = {At(parts, 1), At(parts, 2), ""};
  } else {
    // An input method keeps GNOME's keyboard on the last plain layout configured, and may
    // turn what is typed into other text.
    const auto plain = std::find_if(sources.begin(), sources.end(),
                                    [](const InputSource& s) { return s.type == "xkb"; });
    names = plain != sources.end() ? FromXkbId(plain->id) : XkbNames{"us", "", ""};
    reading.warning = "the active input source is the input method " + active->type + ":" +
                      active->id + ", which may convert what is typed; barcodes are typed with " +
                      "the layout under it";
  }
  // Reached by an id such as "+nodeadkeys", which has a variant but nothing before the plus sign.
  if (names.layout.empty()) {
    reading.problem = "its active source " + active->type + ":" + active->id + " names no layout";
    return reading;
  }
  // Options belong to the desktop as a whole, not to one source, so they are added whichever
  // branch gave the layout.
  names.options = JoinOptions(xkbOptions);
  reading.names = names;
  return reading;
}

SourceReading ReadKxkbrc(const std::string& text, std::optional<unsigned> activeIndex) {
  SourceReading reading{"KDE keyboard settings (kxkbrc)", std::nullopt, "", ""};
  std::string section, use, layouts, variants, options;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // The brackets are kept, so only a header that reads exactly [Layout] opens the section used
      // below.
      section = line;
      continue;
    }
    if (section != "[Layout]") continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "Use") use = value;
    if (key == "LayoutList") layouts = value;
    if (key == "VariantList") variants = value;
    if (key == "Options") options = value;
  }
  // Without Use=true, Plasma leaves the layout to the system: nothing to say about it.
  if (Lower(use) != "true" || layouts.empty()) return reading;
  const std::vector<std::string> layoutList = Split(layouts, ',');
  const std::vector<std::string> variantList = Split(variants, ',');
  std::size_t index = 0;
  // The index counts from zero. For "us,de", 1 picks de, while 2 is out of range: the warning is
  // set and index stays 0.
  if (activeIndex) {
    if (*activeIndex < layoutList.size())
      index = *activeIndex;
    else
      reading.warning = "the layout service named layout " + std::to_string(*activeIndex) + " of " +
                        std::to_string(layoutList.size()) + "; the first is used";
  }
  // Layouts and variants pair up by position, which is why Split keeps empty parts: "us,de" with
  // ",nodeadkeys" gives us without a variant at 0 and de with nodeadkeys at 1. The options go with
  // either.
  XkbNames names{At(layoutList, index), At(variantList, index), options};
  if (names.layout.empty()) {
    reading.problem = "its layout list \"" + layouts + "\" has an empty entry";
    return reading;
  }
  reading.names = names;
  return reading;
}

SourceReading ReadSystemLists(std::string source, const std::string& layouts,
                              const std::string& variants, const std::string& options) {
  SourceReading reading{std::move(source), std::nullopt, "", ""};
  const std::string layout = At(Split(layouts, ','), 0);
  // An empty first entry counts as nothing configured, not as a problem, so ChooseLayout moves on
  // without a note.
  if (layout.empty()) return reading;
  reading.names = XkbNames{layout, At(Split(variants, ','), 0), options};
  return reading;
}

SourceReading ReadKeyboardDefaults(const std::string& text) {
  const KeyboardDefaults defaults = ParseKeyboardDefaults(text);
  return ReadSystemLists("/etc/default/keyboard", defaults.layouts, defaults.variants,
                         defaults.options);
}

LayoutChoice ChooseLayout(const std::vector<SourceReading>& readings, const KnownLayout& known) {
  std::string passed;
  auto passOver = [&](const SourceReading& r, const std::string& why) {
    if (!passed.empty()) passed += "; ";
    passed += r.source + ": " + why;
  };
  for (const SourceReading& reading : readings) {
    // No names and no problem means the source had nothing to say; it is skipped without a word to
    // the user.
    if (!reading.names) {
      if (!reading.problem.empty()) passOver(reading, reading.problem);
      continue;
    }
    std::string why;
    // The callback may explain its refusal through why; if it leaves it empty, a general text is
    // built from the names.
    if (!known(*reading.names, &why)) {
      passOver(reading, why.empty() ? DescribeNames(*reading.names) + " is unknown" : why);
      continue;
    }
    // Only sources ahead of the chosen one can appear here, since the walk ends with the first
    // usable reading. Its own warning comes last.
    std::string note = passed.empty() ? "" : "passed over " + passed;
    if (!reading.warning.empty()) note += (note.empty() ? "" : "; ") + reading.warning;
    return {*reading.names, reading.source, note};
  }
  // This fallback is returned without asking known.
  return {{"us", "", ""}, "the default", passed.empty() ? "" : "passed over " + passed};
}

// Layout de, variant nodeadkeys and option compose:ralt give "de (variant nodeadkeys; options
// compose:ralt)"; a layout alone gets no parentheses.
std::string DescribeNames(const XkbNames& names) {
  std::string text = names.layout;
  if (!names.variant.empty() || !names.options.empty()) {
    text += " (";
    if (!names.variant.empty()) text += "variant " + names.variant;
    if (!names.variant.empty() && !names.options.empty()) text += "; ";
    if (!names.options.empty()) text += "options " + names.options;
    text += ")";
  }
  return text;
}

}  // namespace tolvane
