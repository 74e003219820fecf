// The AIM symbology identifier a scanner may put before a barcode's data: "]" + the
// symbology's letter + its modifier (a digit or a letter): "]C1", "]d2", "]Q3", "]E0". One
// rule for the barcode's bytes (the shaping) and its decoded characters (the guard's envelope).
#pragma once

#include <cstddef>

namespace tolvane {

// 3 when `text` (bytes or characters) begins with an identifier, else 0.
template <class Text>
std::size_t LeadingAimLength(const Text& text) {
  const auto letter = [](auto c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto digit = [](auto c) { return c >= '0' && c <= '9'; };
  if (text.size() >= 3 && text[0] == ']' && letter(text[1]) && (letter(text[2]) || digit(text[2])))
    return 3;
  return 0;
}

}  // namespace tolvane
