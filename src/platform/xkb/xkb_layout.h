// Character lookup with VkKeyScanExA's contract over an XKB keymap, shared by every Linux
// keyboard back-end (x11 reads the server's keymap, uinput and trace compile one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xkb_keymap;

namespace tolvane {

class XkbLayout {
 public:
  // Compiles a keymap from a layout name and optional variant ("de", "fr", "us:intl").
  // Null with *error set when it cannot be compiled.
  static std::unique_ptr<XkbLayout> FromNames(const std::string& layout, const std::string& variant,
                                              std::string* error);
  // The same with XKB options ("compose:ralt,grp:alt_shift_toggle"), which change what
  // some keys type.
  static std::unique_ptr<XkbLayout> FromNames(const std::string& layout, const std::string& variant,
                                              const std::string& options, std::string* error);
  // The system's keyboard configuration (/etc/default/keyboard), else "us".
  static std::unique_ptr<XkbLayout> FromSystemConfig(std::string* error);
  // The layout a --layout value names ("LAYOUT[:VARIANT]"), or the system's when it is empty.
  static std::unique_ptr<XkbLayout> FromLayoutArgument(const std::string& layoutArg,
                                                       std::string* error);
  // The same from a given file in /etc/default/keyboard's form (XKBMODEL, XKBLAYOUT,
  // XKBVARIANT, XKBOPTIONS; the first of several layouts). "us" when the file is missing
  // or names no layout; null with *error set when the layout it names cannot be compiled.
  static std::unique_ptr<XkbLayout> FromKeyboardConfigFile(const std::string& path,
                                                           std::string* error);
  // Takes its own reference on the keymap. The lookups are made in `group` (layout index) of
  // a keymap that holds several layouts, as a compositor's does.
  explicit XkbLayout(xkb_keymap* keymap, std::uint32_t group = 0);
  ~XkbLayout();
  XkbLayout(const XkbLayout&) = delete;
  XkbLayout& operator=(const XkbLayout&) = delete;

  // ch is single-byte Windows-1252. Low byte: virtual-key code of the key (by its US
  // position); high byte: 0x100 Shift, 0x400 AltGr (never Control on Linux); 0xFFFF when
  // no key makes it. Control characters answer as Windows' US layout does.
  std::uint16_t VkKeyScan(unsigned char ch) const;
  // The same answer for a Unicode character; ASCII answers as VkKeyScan does.
  std::uint16_t VkKeyScanUnicode(char32_t ch) const;
  // The keymap the answers come from (owned by this object), and the group in it.
  xkb_keymap* Keymap() const;
  std::uint32_t Group() const;

  // The group of `keymap` whose keys type what the first group of `reference` types (a
  // keymap compiled from the layout the user chose), -1 when none does. Groups are matched
  // by what they type, never by their position in a desktop's list of layouts.
  static int FindMatchingGroup(xkb_keymap* keymap, xkb_keymap* reference);

  // The evdev key a back-end presses for `vk` under this keymap: the fixed table's, except
  // right Alt (the emitter's AltGr), which is the key that makes ISO_Level3_Shift here (Right
  // Alt, Caps Lock, the menu key... as the layout and its options say). -1 when there is none.
  int EvdevForKey(std::uint8_t vk) const;
  // The key that makes ISO_Level3_Shift, -1 when no key of the virtual-key table does (the
  // lookups then answer no key for the characters of level three).
  int LevelThreeEvdev() const;

  // Fixed translation between Windows virtual-key codes and evdev key codes (US
  // positions). -1 when there is none. X key codes are evdev + 8.
  static int EvdevForVk(std::uint8_t vk);
  static int VkForEvdev(int evdev);
  // The Unicode code point of a Windows-1252 byte (0 for the five undefined bytes).
  static char32_t Cp1252ToUnicode(unsigned char ch);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits "LAYOUT[:VARIANT]" ("de", "us:intl"); false when the layout part is empty.
bool ParseLayoutSpec(const std::string& layoutArg, std::string* layout, std::string* variant);

}  // namespace tolvane
