// Character lookups over real XKB layouts (compiled by xkbcommon; no X server needed), and
// the fixed virtual-key/evdev and Windows-1252 tables under them.
#include "platform/xkb/xkb_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/keyboard_api.h"

namespace tolvane {
namespace {

// Compiles each name and variant pair once and keeps it in a function-local static, so the tests
// share the compiled layouts and a returned reference stays good for the rest of the run. A name
// may list several layouts, as in "us,de", which gives one keymap with a group for each.
const XkbLayout& Layout(const std::string& name, const std::string& variant = "") {
  static std::map<std::string, std::unique_ptr<XkbLayout>> cache;
  // Held by reference, so assigning the compiled layout below fills the cache entry itself.
  auto& slot = cache[name + ":" + variant];
  if (!slot) {
    std::string error;
    slot = XkbLayout::FromNames(name, variant, &error);
    if (!slot) ADD_FAILURE() << name << ": " << error;
  }
  return *slot;
}

// An answer has the virtual key in its low byte and the modifiers in its high byte: 1 is Shift, 2
// Control, 4 AltGr. So 0x0553 is Shift+AltGr on key 0x53, and 0xFFFF means that no key makes the
// character.
struct LookupCase {
  const char* layout;
  const char* variant;
  // A Windows-1252 byte, not a code point: the euro sign is 0x80 here and U+20AC in the Unicode
  // lookups.
  unsigned char ch;
  std::uint16_t answer;
  const char* why;
};

// The virtual key stands for the key's US position, not for what the layout prints on it. German y
// sits where US z does, so it answers 0x5A. A character reached only through a dead key counts as
// having no key, since one key press cannot type it.
TEST(XkbLayout, CharacterLookups) {
  const LookupCase cases[] = {
      {"us", "", 'a', 0x0041, "plain letter"},
      {"us", "", 'A', 0x0141, "capital on Shift (not Caps Lock)"},
      {"us", "", '1', 0x0031, "digit"},
      {"us", "", '!', 0x0131, "shifted digit"},
      {"us", "", '@', 0x0132, "@ on Shift+2"},
      {"us", "", '{', 0x01DB, "OEM key shifted"},
      {"us", "", '~', 0x01C0, "tilde on the grave key"},
      {"us", "", ' ', 0x0020, "space"},
      {"us", "", '<', 0x01BC, "less-than on Shift+comma, not the extra ISO key"},
      {"us", "", '|', 0x01DC, "bar on Shift+backslash, not the extra ISO key"},
      {"us", "", 0x80, 0xFFFF, "euro: no key on us"},
      {"us", "", 0xE9, 0xFFFF, "e acute: no key on us"},
      {"us", "", 0x81, 0xFFFF, "byte undefined in Windows-1252"},
      {"us", "intl", 0xE9, 0x0445, "e acute on AltGr+e (us intl)"},
      {"us", "intl", '~', 0x05C0, "Shift+AltGr level when the lower ones are dead keys"},
      {"de", "", 'y', 0x005A, "y on the US z position"},
      {"de", "", 'z', 0x0059, "z on the US y position"},
      {"de", "", 'Z', 0x0159, "shifted z"},
      {"de", "", '@', 0x0451, "@ on AltGr+q, no Control bit"},
      {"de", "", 0x80, 0x0445, "euro on AltGr+e"},
      {"de", "", 0xDF, 0x00BD, "sharp s on its own key"},
      {"de", "", 0xFC, 0x00DB, "u umlaut on its own key"},
      {"de", "", 0xDC, 0x01DB, "capital U umlaut"},
      {"de", "", '|', 0x04E2, "bar on AltGr of the extra key"},
      {"de", "", '<', 0x00E2, "less-than on the extra key"},
      {"de", "", '#', 0x00DC, "hash on its own key"},
      {"de", "", '{', 0x0437, "brace on AltGr+7"},
      {"de", "", 0xE9, 0xFFFF, "e acute only through a dead key"},
      {"de", "", '^', 0xFFFF, "circumflex only as a dead key"},
      {"de", "", '`', 0xFFFF, "grave only as a dead key"},
      {"fr", "", '^', 0x0439, "circumflex on AltGr+9"},
      {"fr", "", 'a', 0x0051, "a on the US q position"},
      {"fr", "", 'q', 0x0041, "q on the US a position"},
      {"fr", "", '1', 0x0131, "digits on Shift"},
      {"fr", "", '0', 0x0130, "digit zero on Shift"},
      {"fr", "", 0xE9, 0x0032, "e acute on the 2 key"},
      {"fr", "", '@', 0x0430, "@ on AltGr+0"},
      {"fr", "", 0x80, 0x0445, "euro on AltGr+e"},
      {"fr", "", 0xDF, 0x0453, "sharp s on AltGr+s"},
      {"fr", "", 'm', 0x00BA, "m on the US semicolon position"},
      {"fr", "", 0xFC, 0xFFFF, "u umlaut only through a dead key"},
  };
  for (const auto& c : cases) {
    // snprintf cuts a longer text to 63 characters and still ends it, so a long reason is
    // shortened in the trace without touching the comparison.
    char where[64];
    std::snprintf(where, sizeof where, "%s%s%s byte 0x%02X: %s", c.layout, *c.variant ? ":" : "",
                  c.variant, c.ch, c.why);
    SCOPED_TRACE(where);
    EXPECT_EQ(Layout(c.layout, c.variant).VkKeyScan(c.ch), c.answer);
  }
}

// The same packed answers, asked by code point, which reaches characters that have no Windows-1252
// byte, such as Cyrillic and Greek letters.
TEST(XkbLayout, UnicodeLookups) {
  struct Case {
    const char* layout;
    // char32_t holds a code point past U+FFFF in one value, with no surrogate pair.
    char32_t ch;
    std::uint16_t answer;
    const char* why;
  };
  const Case cases[] = {
      {"de", U'\u00FC', 0x00DB, "u umlaut on its own key"},
      {"de", U'\u1E9E', 0x0553, "capital sharp s on Shift+AltGr+s"},
      {"de", U'\u0301', 0xFFFF, "a combining accent is no dead key"},
      {"ru", U'\u0416', 0x01BA, "capital zhe on Shift and the US semicolon position"},
      {"gr", U'\u03B1', 0x0041, "alpha on the US a position"},
      {"us", U'\u6771', 0xFFFF, "no key makes a CJK character"},
      {"us", U'\U0001F600', 0xFFFF, "nor one past U+FFFF"},
      {"de", U'\u0085', 0xFFFF, "a C1 control is no character of a key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.why);
    EXPECT_EQ(Layout(c.layout).VkKeyScanUnicode(c.ch), c.answer);
  }
  // A character answers the same whether it came as a Windows-1252 byte or from UTF-8.
  for (const char* layout : {"us", "de", "fr"}) {
    for (int byte = 0; byte < 256; ++byte) {
      const char32_t cp = XkbLayout::Cp1252ToUnicode(static_cast<unsigned char>(byte));
      // Skips bytes without a character, which map to 0 as 0x81 does, and would skip a byte from
      // 0x80 to 0x9F that mapped to a C1 control. Byte 0x80 maps to 0x20AC, well above 0xA0, so
      // the euro sign is compared.
      if (cp == 0 || (byte >= 0x80 && byte < 0xA0 && cp < 0xA0)) continue;
      EXPECT_EQ(Layout(layout).VkKeyScanUnicode(cp),
                Layout(layout).VkKeyScan(static_cast<unsigned char>(byte)))
          << layout << " byte " << byte;
    }
  }
}

// Control characters do not depend on the layout. Byte 0x01 is Control+A, 0x0241, even on fr,
// where key 0x41 types q. Enter, Tab, Backspace and Escape answer with their own keys and no
// modifier, while line feed is Control+Enter, 0x020D.
TEST(XkbLayout, ControlCharactersAnswerAsWindowsUs) {
  struct Case {
    unsigned char ch;
    std::uint16_t answer;
  };
  const Case cases[] = {
      {0x0D, 0x000D}, {0x09, 0x0009}, {0x08, 0x0008}, {0x1B, 0x001B}, {0x0A, 0x020D},
      {0x01, 0x0241}, {0x1A, 0x025A}, {0x03, 0x0243}, {0x1C, 0x02DC}, {0x1D, 0x02DD},
      {0x1E, 0x0336}, {0x1F, 0x03BD}, {0x7F, 0x0208},
  };
  for (const char* layout : {"us", "de", "fr"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(Layout(layout).VkKeyScan(c.ch), c.answer)
          << layout << " byte " << static_cast<int>(c.ch);
    }
  }
}

TEST(XkbLayout, PrintableAnswersUseOnlyShiftAndAltGrOnKnownKeys) {
  for (const char* layout : {"us", "de", "fr"}) {
    int typeable = 0;
    for (int b = 0x20; b < 0x100; ++b) {
      // Delete answers as Control+Backspace, 0x0208, and its Control bit would fail the mask check
      // below.
      if (b == 0x7F) continue;
      const std::uint16_t answer = Layout(layout).VkKeyScan(static_cast<unsigned char>(b));
      if (answer == VKS_NO_KEY) continue;
      ++typeable;
      // Clears the permitted bits and expects nothing to be left. AltGr+e, 0x0445, leaves 0, while
      // a Control bit would leave 0x0200.
      EXPECT_EQ(answer & ~(VKS_SHIFT | VKS_ALT | 0xFF), 0) << layout << " byte " << b;
      // The low byte must also lead to a real key: EvdevForVk gives -1 for a code it does not
      // know.
      EXPECT_GE(XkbLayout::EvdevForVk(static_cast<std::uint8_t>(answer & 0xFF)), 0)
          << layout << " byte " << b;
    }
    // Every printable ASCII character has a key on these three layouts, except the two
    // that German makes only with dead keys.
    for (int b = 0x20; b < 0x7F; ++b) {
      // Wrapped in a std::string because == on two const char pointers would compare addresses,
      // not text.
      if (std::string(layout) == "de" && (b == '^' || b == '`')) continue;
      EXPECT_NE(Layout(layout).VkKeyScan(static_cast<unsigned char>(b)), VKS_NO_KEY)
          << layout << " byte " << b;
    }
    // 0x20 to 0x7E are 95 characters. German lacks two of them, which leaves 93, so it must make
    // up the difference from the upper half, for instance with the euro sign and sharp s.
    EXPECT_GE(typeable, 95);
  }
}

TEST(XkbLayout, VirtualKeyEvdevTable) {
  struct Case {
    std::uint8_t vk;
    int evdev;
  };
  const Case cases[] = {
      {0x41, 30},  {0x5A, 44},  {0x30, 11},  {0x31, 2},   {0xE2, 86},  {0xC0, 41}, {0x0D, 28},
      {0x20, 57},  {0x13, 119}, {0x14, 58},  {0x2C, 99},  {0x2F, 138}, {0x90, 69}, {0x91, 70},
      {0x70, 59},  {0x79, 68},  {0x7A, 87},  {0x7C, 183}, {0x87, 194}, {0xA0, 42}, {0xA2, 29},
      {0xA5, 100}, {0x6F, 98},  {0x2E, 111}, {0x07, -1},  {0x00, -1},  {0xFF, -1},
  };
  for (const auto& c : cases) {
    // A uint8_t would be streamed as a character, so it is cast to print as a number.
    EXPECT_EQ(XkbLayout::EvdevForVk(c.vk), c.evdev) << "vk " << int(c.vk);
  }
  // Each key has one code both ways; generic Shift/Control/Alt press the left keys.
  for (int vk = 0; vk < 256; ++vk) {
    const int evdev = XkbLayout::EvdevForVk(static_cast<std::uint8_t>(vk));
    if (evdev < 0) continue;
    const int back = XkbLayout::VkForEvdev(evdev);
    // Two virtual keys share one evdev code here, and the way back can name only one of them.
    // Generic Shift 0x10 and left Shift 0xA0 both press 42, and 42 comes back as 0xA0.
    if (vk == 0x10 || vk == 0x11 || vk == 0x12) {
      EXPECT_EQ(back, vk == 0x10 ? 0xA0 : vk == 0x11 ? 0xA2 : 0xA4);
    } else {
      EXPECT_EQ(back, vk) << "vk " << vk;
    }
  }
  EXPECT_EQ(XkbLayout::VkForEvdev(0), -1);
  EXPECT_EQ(XkbLayout::VkForEvdev(96), -1);  // keypad Enter has no code of its own
}

// 0 marks a byte that Windows-1252 leaves undefined. Bytes from 0x80 to 0x9F need a table, as 0x80
// becomes 0x20AC, while from 0xA0 up the byte equals its code point.
TEST(XkbLayout, Windows1252) {
  struct Case {
    unsigned char byte;
    char32_t cp;
  };
  const Case cases[] = {{'A', U'A'}, {0x80, 0x20AC}, {0x81, 0},      {0x8A, 0x0160}, {0x9F, 0x0178},
                        {0x9D, 0},   {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (const auto& c : cases) {
    EXPECT_EQ(XkbLayout::Cp1252ToUnicode(c.byte), c.cp) << int(c.byte);
  }
}

// A layout that cannot be compiled gives a null pointer and a filled error text, never a
// substitute layout.
TEST(XkbLayout, UnknownLayoutsFailWithAReason) {
  struct Case {
    const char* layout;
    const char* variant;
  };
  for (const Case& c : {Case{"xx-none", ""}, Case{"us", "no-such-variant"}, Case{"", ""}}) {
    std::string error;
    EXPECT_EQ(XkbLayout::FromNames(c.layout, c.variant, &error), nullptr) << c.layout;
    EXPECT_FALSE(error.empty());
    // Searching for an empty name would match at position 0 and prove nothing.
    if (*c.layout) {
      EXPECT_NE(error.find(c.layout), std::string::npos) << error;
    }
  }
}

TEST(XkbLayout, SystemKeyboardConfiguration) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: no file at all
    bool compiles;
    // A byte whose answer tells the expected layout from others: y is 0x59 on us but 0x5A on de,
    // and a is 0x51 on fr but 0x41 on us.
    unsigned char probe;
    std::uint16_t answer;
  };
  const Case cases[] = {
      {"no file: us", nullptr, true, 'y', 0x0059},
      {"quoted layout", "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\nXKBVARIANT=\"\"\n", true, 'y',
       0x005A},
      {"first of several layouts", "XKBLAYOUT=fr,us\nXKBVARIANT=,\n", true, 'a', 0x0051},
      {"variant honoured", "# comment\nXKBLAYOUT='us'\nXKBVARIANT='intl'\n", true, 0xE9, 0x0445},
      {"options honoured", "XKBLAYOUT=\"us\"\nXKBOPTIONS=\"lv3:ralt_switch\"\n", true, 'a', 0x0041},
      {"no layout line: us", "XKBMODEL=pc105\n", true, 'y', 0x0059},
      {"unknown layout", "XKBLAYOUT=\"xx-none\"\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = ::testing::TempDir() + "keyboard_config_test";
    // The rows share one path, so a file left by an aborted run must go first or the row without a
    // file would read it.
    std::remove(path.c_str());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    if (c.file) std::ofstream(path) << c.file;
    std::string error;
    auto layout = XkbLayout::FromKeyboardConfigFile(path, &error);
    ASSERT_EQ(layout != nullptr, c.compiles) << error;
    if (layout) {
      EXPECT_EQ(layout->VkKeyScan(c.probe), c.answer);
    } else {
      // The message has to name the configuration file, so that the user knows where the bad
      // layout came from.
      EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::remove(path.c_str());
  }
}

// A compositor's keymap holds the desktop's layouts as groups, in the desktop's order or not
// (GNOME keeps at most three and drops duplicates): the group is found by what it types.
TEST(XkbLayout, GroupFoundByWhatItTypes) {
  struct Case {
    const char* groups;  // the compositor's keymap
    const char* active;  // the layout the user chose
    const char* variant;
    // Counted from 0 in the order of the list: de is group 1 in "us,de" and group 0 in "de,us".
    int group;  // -1: no group types that layout
  };
  const Case cases[] = {
      {"us", "us", "", 0},
      {"us,de", "de", "", 1},
      {"de,us", "de", "", 0},
      {"fr,us,de", "de", "", 2},
      {"fr,us,de", "us", "", 1},
      {"us,de", "fr", "", -1},
      {"us,de", "de", "nodeadkeys", -1},  // a variant is another layout
  };
  for (const auto& c : cases) {
    // Both raw keymap pointers come from layouts that the cache keeps alive.
    xkb_keymap* keymap = Layout(c.groups).Keymap();
    xkb_keymap* reference = Layout(c.active, c.variant).Keymap();
    EXPECT_EQ(XkbLayout::FindMatchingGroup(keymap, reference), c.group)
        << c.active << (*c.variant ? ":" : "") << c.variant << " in " << c.groups;
  }
}

// AltGr is whichever key makes ISO_Level3_Shift in the compiled keymap, as the layout and its
// options say; where none does, the characters of level three have no key.
TEST(XkbLayout, LevelThreeKeyFromTheKeymap) {
  struct Case {
    const char* options;
    // Can differ from altGr: with lv3:ralt_alt no key makes level three, yet the emitter's right
    // Alt still presses 100.
    int levelThree;      // evdev code, -1: none
    // The answer names the modifier, not the key that makes it, so @ stays 0x0451 whether AltGr is
    // on 100, 58 or 127.
    std::uint16_t at;    // the answer for '@'
    std::uint16_t euro;  // and for the euro sign
    int altGr;           // the key pressed for the emitter's right Alt
  };
  const Case cases[] = {
      {"", 100, 0x0451, 0x0445, 100},
      {"lv3:ralt_switch", 100, 0x0451, 0x0445, 100},
      {"lv3:ralt_alt", -1, 0xFFFF, 0xFFFF, 100},
      {"compose:ralt", -1, 0xFFFF, 0xFFFF, 100},
      // Caps Lock as well as Right Alt: the usual key stays.
      {"lv3:caps_switch", 100, 0x0451, 0x0445, 100},
      {"lv3:caps_switch,lv3:ralt_alt", 58, 0x0451, 0x0445, 58},
      {"lv3:caps_switch,compose:ralt", 58, 0x0451, 0x0445, 58},
      {"lv3:menu_switch,lv3:ralt_alt", 127, 0x0451, 0x0445, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("de with '") + c.options + "'");
    std::string error;
    const auto layout = XkbLayout::FromNames("de", "", c.options, &error);
    ASSERT_NE(layout, nullptr) << error;
    EXPECT_EQ(layout->LevelThreeEvdev(), c.levelThree);
    EXPECT_EQ(layout->VkKeyScan('@'), c.at);
    EXPECT_EQ(layout->VkKeyScan(0x80), c.euro);
    EXPECT_EQ(layout->VkKeyScanUnicode(U'\u20AC'), c.euro);
    // EvdevForKey follows the compiled keymap, unlike the fixed table behind EvdevForVk, so right
    // Alt can land on Caps Lock, 58.
    EXPECT_EQ(layout->EvdevForKey(VK_RMENU), c.altGr);
    // Every other key keeps its place.
    EXPECT_EQ(layout->EvdevForKey(VK_LSHIFT), XkbLayout::EvdevForVk(VK_LSHIFT));
    // Caps Lock keeps its own code even when it also serves as AltGr, so two virtual keys may then
    // press 58.
    EXPECT_EQ(layout->EvdevForKey(0x14), 58);
    EXPECT_EQ(layout->VkKeyScan('z'), 0x0059);
  }
}

// A layout read as one group of a shared keymap must answer as it does when compiled alone,
// including for the bytes it has no key for.
TEST(XkbLayout, LookupsInAGroup) {
  xkb_keymap* keymap = Layout("us,de,fr").Keymap();
  for (std::uint32_t group = 0; group < 3; ++group) {
    // Must follow the order of the list above, since the group number is the position in it.
    const char* single = group == 0 ? "us" : group == 1 ? "de" : "fr";
    const XkbLayout inGroup(keymap, group);
    EXPECT_EQ(inGroup.Group(), group);
    for (int byte = 0x20; byte < 0x100; ++byte) {
      const auto ch = static_cast<unsigned char>(byte);
      EXPECT_EQ(inGroup.VkKeyScan(ch), Layout(single).VkKeyScan(ch))
          << single << " in group " << group << ", byte 0x" << std::hex << byte;
    }
  }
}

}  // namespace
}  // namespace tolvane
