// Windows virtual-key codes and the evdev key codes of the same keys, by their US positions.
// Every Linux back-end presses keys by evdev code (X key codes are evdev + 8), while the
// emitter speaks in virtual-key codes; this one table joins the two.
#pragma once

#include <cstdint>

namespace tolvane::xkb_detail {

struct VkEvdev {
  std::uint8_t vk;
  std::uint16_t evdev;
};

// One row per key. A virtual-key appears once; so does an evdev code, except the generic
// Shift/Control/Alt codes, which press the left key and are never answered by a lookup.
inline constexpr VkEvdev kVkEvdevTable[] = {
    // Letters, by US position.
    {0x41, 30},
    {0x42, 48},
    {0x43, 46},
    {0x44, 32},
    {0x45, 18},
    {0x46, 33},
    {0x47, 34},
    {0x48, 35},
    {0x49, 23},
    {0x4A, 36},
    {0x4B, 37},
    {0x4C, 38},
    {0x4D, 50},
    {0x4E, 49},
    {0x4F, 24},
    {0x50, 25},
    {0x51, 16},
    {0x52, 19},
    {0x53, 31},
    {0x54, 20},
    {0x55, 22},
    {0x56, 47},
    {0x57, 17},
    {0x58, 45},
    {0x59, 21},
    {0x5A, 44},
    // Digit row.
    {0x30, 11},
    {0x31, 2},
    {0x32, 3},
    {0x33, 4},
    {0x34, 5},
    {0x35, 6},
    {0x36, 7},
    {0x37, 8},
    {0x38, 9},
    {0x39, 10},
    // Punctuation keys (VK_OEM_*), VK_OEM_102 being the extra key beside left Shift.
    {0xBA, 39},
    {0xBB, 13},
    {0xBC, 51},
    {0xBD, 12},
    {0xBE, 52},
    {0xBF, 53},
    {0xC0, 41},
    {0xDB, 26},
    {0xDC, 43},
    {0xDD, 27},
    {0xDE, 40},
    {0xE2, 86},
    // Editing and control keys.
    {0x08, 14},
    {0x09, 15},
    {0x0D, 28},
    {0x13, 119},
    {0x14, 58},
    {0x1B, 1},
    {0x20, 57},
    {0x21, 104},
    {0x22, 109},
    {0x23, 107},
    {0x24, 102},
    {0x25, 105},
    {0x26, 103},
    {0x27, 106},
    {0x28, 108},
    {0x2C, 99},
    {0x2D, 110},
    {0x2E, 111},
    {0x2F, 138},
    // Windows and menu keys.
    {0x5B, 125},
    {0x5C, 126},
    {0x5D, 127},
    // Numeric keypad.
    {0x60, 82},
    {0x61, 79},
    {0x62, 80},
    {0x63, 81},
    {0x64, 75},
    {0x65, 76},
    {0x66, 77},
    {0x67, 71},
    {0x68, 72},
    {0x69, 73},
    {0x6A, 55},
    {0x6B, 78},
    {0x6D, 74},
    {0x6E, 83},
    {0x6F, 98},
    // Function keys F1-F24.
    {0x70, 59},
    {0x71, 60},
    {0x72, 61},
    {0x73, 62},
    {0x74, 63},
    {0x75, 64},
    {0x76, 65},
    {0x77, 66},
    {0x78, 67},
    {0x79, 68},
    {0x7A, 87},
    {0x7B, 88},
    {0x7C, 183},
    {0x7D, 184},
    {0x7E, 185},
    {0x7F, 186},
    {0x80, 187},
    {0x81, 188},
    {0x82, 189},
    {0x83, 190},
    {0x84, 191},
    {0x85, 192},
    {0x86, 193},
    {0x87, 194},
    // Locks.
    {0x90, 69},
    {0x91, 70},
    // Modifiers, left and right.
    {0xA0, 42},
    {0xA1, 54},
    {0xA2, 29},
    {0xA3, 97},
    {0xA4, 56},
    {0xA5, 100},
    // Generic modifier codes press the left key.
    {0x10, 42},
    {0x11, 29},
    {0x12, 56},
};

}  // namespace tolvane::xkb_detail
