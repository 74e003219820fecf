#include "platform/xkb/xkb_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <bit>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/control_chars.h"
#include "platform/desktop/keyboard_defaults.h"
#include "platform/xkb/vk_evdev_table.h"

namespace tolvane {
namespace {

constexpr const char* kDefaultConfigFile = "/etc/default/keyboard";

// Windows-1252 bytes 0x80-0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;

std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The first entry of a comma-separated list ("us,de" → "us").
std::string FirstOfList(const std::string& s) {
  return Trim(s.substr(0, s.find(',')));
}

// The file's text; false when it cannot be read.
bool ReadKeyboardConfig(const std::string& path, KeyboardDefaults& config) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  config = ParseKeyboardDefaults(text.str());
  return true;
}

std::unique_ptr<XkbLayout> Compile(const std::string& model, const std::string& layout,
                                   const std::string& variant, const std::string& options,
                                   std::string* error) {
  // Environment names (XKB_DEFAULT_*) would silently change what the caller asked for.
  ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!context) {
    if (error) *error = "cannot create an XKB context";
    return nullptr;
  }
  // Our own error message below says what failed; libxkbcommon's would repeat it noisily.
  xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = model.empty() ? "pc105" : model.c_str();
  names.layout = layout.c_str();
  names.variant = variant.c_str();
  names.options = options.empty() ? nullptr : options.c_str();
  xkb_keymap* keymap =
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    if (error) {
      *error = "unknown keyboard layout '" + layout + (variant.empty() ? "" : ":" + variant) + "'";
      *error += " (no such XKB layout or variant";
      *error += options.empty() ? ")" : ", or options '" + options + "' it cannot use)";
    }
    return nullptr;
  }
  auto result = std::make_unique<XkbLayout>(keymap);
  xkb_keymap_unref(keymap);
  return result;
}

}  // namespace

struct XkbLayout::Impl {
  xkb_keymap* keymap = nullptr;
  std::uint32_t group = 0;
  // Answer for each byte, computed once: the keymap never changes under an XkbLayout.
  std::array<std::uint16_t, 256> answers{};
  // The best key for every keysym of the group in use, for characters past the bytes.
  std::map<xkb_keysym_t, std::uint16_t> keysymAnswers;
  int levelThreeEvdev = -1;

  std::uint16_t Find(xkb_keysym_t sym) const {
    auto it = keysymAnswers.find(sym);
    return it == keysymAnswers.end() ? VKS_NO_KEY : it->second;
  }
  std::uint16_t FindCharacter(char32_t cp) const {
    const std::uint16_t answer = Find(xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp)));
    if (answer != VKS_NO_KEY) return answer;
    // Some layouts spell a character with its Unicode keysym instead of the legacy one.
    return Find(0x01000000u | static_cast<std::uint32_t>(cp));
  }
};

namespace {

constexpr int kIsoExtraKey = 86;  // KEY_102ND, <LSGT>

struct Candidate {
  std::uint16_t answer = VKS_NO_KEY;
  int modifierCount = 99;
};

// The group a key reads for `group`: keys with fewer groups wrap around, as xkbcommon's
// default out-of-range handling does.
xkb_layout_index_t KeyGroup(xkb_keymap* keymap, xkb_keycode_t key, std::uint32_t group) {
  const xkb_layout_index_t count = xkb_keymap_num_layouts_for_key(keymap, key);
  return count == 0 ? 0 : group % count;
}

// The key of the virtual-key table that makes ISO_Level3_Shift in `group`, -1 when none does.
// Right Alt first, where it is one, so that the usual keymaps keep the usual key; the virtual
// <LVL3> and <MDSW> keys are no keys of the table and never chosen.
int FindLevelThreeKey(xkb_keymap* keymap, std::uint32_t group) {
  constexpr int kRightAlt = 100;
  int found = -1;
  for (const auto& row : xkb_detail::kVkEvdevTable) {
    const xkb_keycode_t key = row.evdev + 8u;
    if (key < xkb_keymap_min_keycode(keymap) || key > xkb_keymap_max_keycode(keymap)) continue;
    if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) continue;
    const xkb_keysym_t* syms = nullptr;
    const int count =
        xkb_keymap_key_get_syms_by_level(keymap, key, KeyGroup(keymap, key, group), 0, &syms);
    if (count != 1 || syms[0] != XKB_KEY_ISO_Level3_Shift) continue;
    if (row.evdev == kRightAlt) return kRightAlt;
    if (found < 0 || row.evdev < found) found = row.evdev;
  }
  return found;
}

// Finds, for every keysym the keymap makes in `group`, the key and level that need the fewest
// modifiers. Only Shift and the level-three modifier (AltGr) are usable: the
// emitter can hold left Shift and the level-three key, and nothing else without firing
// shortcuts; without a level-three key, Shift alone.
std::map<xkb_keysym_t, Candidate> BestKeys(xkb_keymap* keymap, std::uint32_t group,
                                           bool hasLevelThreeKey) {
  std::map<xkb_keysym_t, Candidate> best;
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t mod5Index = xkb_keymap_mod_get_index(keymap, "Mod5");
  const xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : (1u << shiftIndex);
  const xkb_mod_mask_t levelThree =
      mod5Index == XKB_MOD_INVALID || !hasLevelThreeKey ? 0 : (1u << mod5Index);

  const xkb_keycode_t minKey = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t maxKey = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = minKey; key <= maxKey && key >= minKey; ++key) {
    if (key < 8) continue;
    const int vk = XkbLayout::VkForEvdev(static_cast<int>(key) - 8);
    if (vk < 0) continue;
    if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) continue;
    const xkb_layout_index_t keyGroup = KeyGroup(keymap, key, group);
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, keyGroup);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int symCount = xkb_keymap_key_get_syms_by_level(keymap, key, keyGroup, level, &syms);
      if (symCount != 1) continue;  // a level that types several keysyms is no character
      xkb_mod_mask_t masks[16];
      const std::size_t maskCount =
          xkb_keymap_key_get_mods_for_level(keymap, key, keyGroup, level, masks, std::size(masks));
      for (std::size_t m = 0; m < maskCount; ++m) {
        if ((masks[m] & ~(shift | levelThree)) != 0) continue;
        std::uint16_t answer = static_cast<std::uint16_t>(vk);
        if (shift && (masks[m] & shift)) answer |= VKS_SHIFT;
        if (levelThree && (masks[m] & levelThree)) answer |= VKS_ALT;
        // The ISO key beside left Shift is missing on 104-key boards, whose keymap a uinput
        // reader may use: take it only when no other key makes the character.
        const int isoKeyCost = key - 8 == kIsoExtraKey ? 10 : 0;
        const int count = std::popcount(masks[m]) + isoKeyCost;
        auto& slot = best[syms[0]];
        // Ties keep the lowest key code: the main block before the extra keys.
        if (count < slot.modifierCount) slot = Candidate{answer, count};
      }
    }
  }
  return best;
}

}  // namespace

XkbLayout::XkbLayout(xkb_keymap* keymap, std::uint32_t group) : impl_(std::make_unique<Impl>()) {
  impl_->keymap = xkb_keymap_ref(keymap);
  impl_->group = group;
  impl_->levelThreeEvdev = FindLevelThreeKey(keymap, group);
  for (const auto& [sym, candidate] : BestKeys(keymap, group, impl_->levelThreeEvdev >= 0))
    impl_->keysymAnswers.emplace(sym, candidate.answer);
  for (int byte = 0; byte < 256; ++byte) {
    const auto ch = static_cast<unsigned char>(byte);
    std::uint16_t answer = VKS_NO_KEY;
    if (IsControlChar(ch)) {
      answer = ControlCharLookup(ch);
    } else if (ch == 0x7F) {
      // Windows' US layout makes DEL with Control+Backspace; the Delete key would instead
      // erase the character after the cursor.
      answer = static_cast<std::uint16_t>(VKS_CONTROL | 0x08);
    } else if (const char32_t cp = Cp1252ToUnicode(ch); cp != 0) {
      answer = impl_->FindCharacter(cp);
    }
    impl_->answers[ch] = answer;
  }
}

XkbLayout::~XkbLayout() {
  xkb_keymap_unref(impl_->keymap);
}

std::unique_ptr<XkbLayout> XkbLayout::FromNames(const std::string& layout,
                                                const std::string& variant, std::string* error) {
  return FromNames(layout, variant, "", error);
}

std::unique_ptr<XkbLayout> XkbLayout::FromNames(const std::string& layout,
                                                const std::string& variant,
                                                const std::string& options, std::string* error) {
  if (layout.empty()) {
    if (error) *error = "no keyboard layout given";
    return nullptr;
  }
  return Compile("", layout, variant, options, error);
}

std::unique_ptr<XkbLayout> XkbLayout::FromSystemConfig(std::string* error) {
  return FromKeyboardConfigFile(kDefaultConfigFile, error);
}

std::unique_ptr<XkbLayout> XkbLayout::FromLayoutArgument(const std::string& layoutArg,
                                                         std::string* error) {
  if (layoutArg.empty()) return FromSystemConfig(error);
  std::string name, variant;
  if (!ParseLayoutSpec(layoutArg, &name, &variant)) {
    if (error) *error = "--layout needs LAYOUT or LAYOUT:VARIANT, not \"" + layoutArg + "\"";
    return nullptr;
  }
  return FromNames(name, variant, error);
}

bool ParseLayoutSpec(const std::string& layoutArg, std::string* layout, std::string* variant) {
  const auto colon = layoutArg.find(':');
  *layout = layoutArg.substr(0, colon);
  *variant = colon == std::string::npos ? std::string() : layoutArg.substr(colon + 1);
  return !layout->empty();
}

std::unique_ptr<XkbLayout> XkbLayout::FromKeyboardConfigFile(const std::string& path,
                                                             std::string* error) {
  KeyboardDefaults config;
  if (!ReadKeyboardConfig(path, config) || FirstOfList(config.layouts).empty()) {
    return Compile("", "us", "", "", error);
  }
  std::string compileError;
  auto layout = Compile(config.model, FirstOfList(config.layouts), FirstOfList(config.variants),
                        config.options, &compileError);
  if (!layout && error) *error = compileError + " in " + path;
  return layout;
}

std::uint16_t XkbLayout::VkKeyScan(unsigned char ch) const {
  return impl_->answers[ch];
}

std::uint16_t XkbLayout::VkKeyScanUnicode(char32_t ch) const {
  if (ch < 0x80) return impl_->answers[ch];
  // C1 controls are no characters a key types; surrogates and values past U+10FFFF never
  // reach here from the decoder, but are no characters either.
  if (ch < 0xA0 || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) return VKS_NO_KEY;
  return impl_->FindCharacter(ch);
}

xkb_keymap* XkbLayout::Keymap() const {
  return impl_->keymap;
}

std::uint32_t XkbLayout::Group() const {
  return impl_->group;
}

namespace {

// The keysyms of the first four levels of a key in a group: plain, Shift, AltGr, both.
std::array<xkb_keysym_t, 4> KeyLevels(xkb_keymap* keymap, xkb_keycode_t key,
                                      xkb_layout_index_t group) {
  std::array<xkb_keysym_t, 4> levels{};
  const xkb_layout_index_t keyGroup = KeyGroup(keymap, key, group);
  const xkb_level_index_t count = xkb_keymap_num_levels_for_key(keymap, key, keyGroup);
  for (xkb_level_index_t level = 0; level < count && level < levels.size(); ++level) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, keyGroup, level, &syms) == 1) {
      levels[level] = syms[0];
    }
  }
  return levels;
}

}  // namespace

int XkbLayout::FindMatchingGroup(xkb_keymap* keymap, xkb_keymap* reference) {
  // The keys that type characters: digit row, the three letter rows, and the ISO extra key.
  static constexpr int kFirstRows[][2] = {{2, 13}, {16, 27}, {30, 41}, {43, 53}, {86, 86}};
  // The plain and shifted levels tell layouts and variants apart and must all agree. The AltGr
  // levels must not decide alone: a layout compiled as the second group of a keymap can differ
  // there from the same layout compiled alone (fr's Shift+AltGr on the ISO key, as second
  // group after de): the group with the fewest such differences wins.
  const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
  int best = -1;
  int bestDifferences = 0;
  for (xkb_layout_index_t group = 0; group < groups; ++group) {
    bool same = true;
    int differences = 0;
    for (const auto& row : kFirstRows) {
      for (int evdev = row[0]; same && evdev <= row[1]; ++evdev) {
        const auto key = static_cast<xkb_keycode_t>(evdev + 8);
        const auto mine = KeyLevels(keymap, key, group);
        const auto theirs = KeyLevels(reference, key, 0);
        same = mine[0] == theirs[0] && mine[1] == theirs[1];
        differences += (mine[2] != theirs[2]) + (mine[3] != theirs[3]);
      }
    }
    if (same && (best < 0 || differences < bestDifferences)) {
      best = static_cast<int>(group);
      bestDifferences = differences;
    }
  }
  return best;
}

int XkbLayout::EvdevForKey(std::uint8_t vk) const {
  if (vk == VK_RMENU && impl_->levelThreeEvdev >= 0) return impl_->levelThreeEvdev;
  return EvdevForVk(vk);
}

int XkbLayout::LevelThreeEvdev() const {
  return impl_->levelThreeEvdev;
}

int XkbLayout::EvdevForVk(std::uint8_t vk) {
  for (const auto& row : xkb_detail::kVkEvdevTable) {
    if (row.vk == vk) return row.evdev;
  }
  return -1;
}

int XkbLayout::VkForEvdev(int evdev) {
  for (const auto& row : xkb_detail::kVkEvdevTable) {
    if (row.evdev == evdev) return row.vk;
  }
  return -1;
}

char32_t XkbLayout::Cp1252ToUnicode(unsigned char ch) {
  if (ch >= 0x80 && ch <= 0x9F) return kCp1252High[ch - 0x80];
  return ch;
}

}  // namespace tolvane
