// The layout chosen from what the desktop and the system say, checked against the real XKB
// data: a variant parsed wrongly is an unknown layout here, as it would be for the user.
#include "platform/desktop/layout_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xkb/xkb_layout.h"

namespace tolvane {
namespace {

// Handed to ChooseLayout as its check on a reading: names are usable only if XKB can build a
// layout from them. The layout itself is dropped at once, since only the null check matters here;
// on failure, why is there for the reason.
bool KnownToXkb(const XkbNames& n, std::string* why) {
  return XkbLayout::FromNames(n.layout, n.variant, n.options, why) != nullptr;
}

// The id is a plain layout or layout+variant: "de+nodeadkeys" must come out as layout de, variant
// nodeadkeys.
InputSource Xkb(const char* id) {
  return {"xkb", id};
}

// VariantList pairs with LayoutList by position, so the trailing comma matters: index 0 is de with
// nodeadkeys, index 1 is fr with an empty variant. Options apply to whichever is chosen.
const char* kKdeDeFr =
    "[Layout]\nDisplayNames=,\nLayoutList=de,fr\nOptions=compose:ralt\nUse=true\n"
    "VariantList=nodeadkeys,\n";

// The readings stand in order of preference. The names and source must match exactly, while
// noteHas lists fragments to be found anywhere in the note.
struct Case {
  const char* name;
  std::vector<SourceReading> readings;
  XkbNames names;
  std::string source;
  std::vector<std::string> noteHas;  // empty: no note at all
};

TEST(DesktopLayout, FirstUsableSourceWins) {
  // The two lists pair up by position and the first pair is taken: "fr,us" with "bepo," gives fr
  // with variant bepo. Several cases use this reading as the fallback behind a desktop's own.
  const SourceReading system = ReadSystemLists("localed", "fr,us", "bepo,", "");
  // The comment line is skipped and the quotes are removed, which leaves ch with variant fr.
  const SourceReading defaults = ReadKeyboardDefaults(
      "# comment\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"ch,us\"\nXKBVARIANT=\"fr,\"\nXKBOPTIONS=\"\"\n");
  // In the first case the recent list starts with gb, which is no longer configured, so
  // de+nodeadkeys, the next one, wins over us, the first configured source. A source that has
  // nothing to say, such as an empty GNOME list or Use=false, is passed over without a note; one
  // that is unreadable or that XKB refuses leaves its reason in the note, even when a later source
  // supplies the layout.
  const std::vector<Case> cases = {
      {"GNOME: the most recent source still configured",
       {ReadGnomeSources({Xkb("us"), Xkb("de+nodeadkeys")},
                         {Xkb("gb"), Xkb("de+nodeadkeys"), Xkb("us")}, {"compose:ralt"}),
        system},
       {"de", "nodeadkeys", "compose:ralt"},
       "GNOME input sources",
       {}},
      {"GNOME: no recent list, the first source",
       {ReadGnomeSources({Xkb("fr+azerty"), Xkb("us")}, {}, {}), system},
       {"fr", "azerty", ""},
       "GNOME input sources",
       {}},
      {"GNOME: several options joined",
       {ReadGnomeSources({Xkb("us")}, {Xkb("us")}, {"compose:ralt", "caps:escape"})},
       {"us", "", "compose:ralt,caps:escape"},
       "GNOME input sources",
       {}},
      {"GNOME with no sources follows the system",
       {ReadGnomeSources({}, {}, {}), system},
       {"fr", "bepo", ""},
       "localed",
       {}},
      {"GNOME: a variant xkbcommon does not know, said once",
       {ReadGnomeSources({Xkb("de+nosuchvariant")}, {}, {}), defaults},
       {"ch", "fr", ""},
       "/etc/default/keyboard",
       {"GNOME input sources", "de:nosuchvariant"}},
      {"GNOME: an input method, its layout and a warning",
       {ReadGnomeSources({Xkb("de"), {"ibus", "mozc-jp"}}, {{"ibus", "mozc-jp"}}, {})},
       {"de", "", ""},
       "GNOME input sources",
       {"ibus:mozc-jp", "may convert"}},
      {"GNOME: an IBus-wrapped layout is that layout",
       {ReadGnomeSources({{"ibus", "xkb:de:nodeadkeys:ger"}}, {}, {})},
       {"de", "nodeadkeys", ""},
       "GNOME input sources",
       {}},
      {"KDE: the layout service's choice",
       {ReadKxkbrc(kKdeDeFr, 1u)},
       {"fr", "", "compose:ralt"},
       "KDE keyboard settings (kxkbrc)",
       {}},
      {"KDE: no answer from the service, the first",
       {ReadKxkbrc(kKdeDeFr, std::nullopt)},
       {"de", "nodeadkeys", "compose:ralt"},
       "KDE keyboard settings (kxkbrc)",
       {}},
      {"KDE: an index past the list, the first and a warning",
       {ReadKxkbrc(kKdeDeFr, 5u)},
       {"de", "nodeadkeys", "compose:ralt"},
       "KDE keyboard settings (kxkbrc)",
       {"layout 5 of 2"}},
      {"KDE: Use=false leaves it to the system",
       {ReadKxkbrc("[Layout]\nLayoutList=de\nUse=false\n", 0u), system},
       {"fr", "bepo", ""},
       "localed",
       {}},
      {"KDE: only the [Layout] section counts",
       {ReadKxkbrc("[Other]\nLayoutList=ru\nUse=true\n[Layout]\nLayoutList=pl\nUse=true\n",
                   std::nullopt)},
       {"pl", "", ""},
       "KDE keyboard settings (kxkbrc)",
       {}},
      {"/etc/default/keyboard, first of its lists",
       {defaults},
       {"ch", "fr", ""},
       "/etc/default/keyboard",
       {}},
      {"nothing anywhere: us, quietly",
       {ReadKeyboardDefaults(""), ReadGnomeSources({}, {}, {})},
       {"us", "", ""},
       "the default",
       {}},
      {"every source unusable: us, with each reason",
       {ReadSystemLists("localed", "xx", "", ""), {"kxkbrc", std::nullopt, "cannot read", ""}},
       {"us", "", ""},
       "the default",
       {"localed", "kxkbrc: cannot read"}},
  };
  for (const Case& c : cases) {
    const LayoutChoice choice = ChooseLayout(c.readings, KnownToXkb);
    EXPECT_EQ(choice.names.layout, c.names.layout) << c.name;
    EXPECT_EQ(choice.names.variant, c.names.variant) << c.name;
    EXPECT_EQ(choice.names.options, c.names.options) << c.name;
    EXPECT_EQ(choice.source, c.source) << c.name;
    // An empty noteHas is a strict demand for silence; without this check an unwanted warning
    // would go unnoticed, as the loop below would have nothing to look for.
    if (c.noteHas.empty()) {
      EXPECT_EQ(choice.note, "") << c.name;
    }
    for (const std::string& part : c.noteHas)
      EXPECT_NE(choice.note.find(part), std::string::npos) << c.name << ": " << choice.note;
  }
}

TEST(DesktopLayout, DesktopToldApartByItsListedNames) {
  // The value is a list separated by colons, so the desktop is recognised by an entry of it, here
  // the second, and not by the whole string. Unlisted desktops and an empty value both give Other.
  EXPECT_EQ(DesktopFromXdg("ubuntu:GNOME"), DesktopFamily::Gnome);
  EXPECT_EQ(DesktopFromXdg("GNOME-Classic:GNOME"), DesktopFamily::Gnome);
  EXPECT_EQ(DesktopFromXdg("KDE"), DesktopFamily::Kde);
  EXPECT_EQ(DesktopFromXdg("sway"), DesktopFamily::Other);
  EXPECT_EQ(DesktopFromXdg(""), DesktopFamily::Other);
}

}  // namespace
}  // namespace tolvane
