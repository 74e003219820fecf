/*
 * Ties each key name, braces included, to its Windows virtual-key code, and finds a code by
 * walking the table from the front.
 */
#include "keys/key_name_table.h"

namespace tolvane {

// The default suffixes are indexes into this table (7 is "{ENTER}", 0 is "{NONE}"), so inserting a
// row before them shifts the defaults. A new row also needs kCount raised.
const std::array<KeyName, KeyNameTable::kCount>& KeyNameTable::Entries() {
  static constexpr std::array<KeyName, kCount> kTable = {{
      {"{NONE}", std::nullopt},
      {"{BACKSPACE}", 0x08},
      {"{BREAK}", 0x13},  // the Pause key, not Control-Break
      {"{CAPSLOCK}", 0x14},
      {"{DELETE}", 0x2E},
      {"{DOWN}", 0x28},
      {"{END}", 0x23},
      {"{ENTER}", 0x0D},
      {"{ESC}", 0x1B},
      {"{HELP}", 0x2F},  // the Help key, not F1
      {"{HOME}", 0x24},
      {"{INSERT}", 0x2D},
      {"{LEFT}", 0x25},
      {"{NUMLOCK}", 0x90},
      {"{PGDN}", 0x22},
      {"{PGUP}", 0x21},
      {"{PRTSC}", 0x2C},
      {"{RIGHT}", 0x27},
      {"{SCROLLLOCK}", 0x91},
      {"{TAB}", 0x09},
      {"{UP}", 0x26},
      {"{F1}", 0x70},
      {"{F2}", 0x71},
      {"{F3}", 0x72},
      {"{F4}", 0x73},
      {"{F5}", 0x74},
      {"{F6}", 0x75},
      {"{F7}", 0x76},
      {"{F8}", 0x77},
      {"{F9}", 0x78},
      {"{F10}", 0x79},
      {"{F11}", 0x7A},
      {"{F12}", 0x7B},
      {"{F13}", 0x7C},
      {"{F14}", 0x7D},
      {"{F15}", 0x7E},
      {"{F16}", 0x7F},
  }};
  return kTable;
}

// "{NONE}" and an unknown name give the same empty answer; IsNone tells them apart.
std::optional<std::uint8_t> KeyNameTable::KeyCode(std::string_view name) {
  for (const auto& entry : Entries()) {
    if (entry.name == name) return entry.vk;
  }
  return std::nullopt;
}

}  // namespace tolvane
