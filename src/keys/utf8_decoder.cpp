/*
 * Decodes UTF-8 one sequence at a time; the whole-text form stops at the first sequence that
 * fails.
 */
#include "keys/utf8_decoder.h"

namespace tolvane {

// `i` must lie inside the text, as the lead byte is read unchecked. *cp is written only on
// success.
std::size_t DecodeUtf8At(std::string_view text, std::size_t i, char32_t* cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  char32_t min = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  // 0xC0 and 0xC1 could only start overlong forms, 0xF5 and above only values past U+10FFFF
  // or the old five- and six-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, min = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, min = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, min = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (n > text.size() - i) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // E0 80 80 has the right shape but yields 0, below the 0x800 that three bytes must reach.
  if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *cp = value;
  return n;
}

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8At(text, i, &cp);
    if (n == 0) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace tolvane
