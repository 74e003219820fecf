#include "keys/visible_text.h"

#include "keys/utf8_decoder.h"

namespace tolvane {
namespace {

void AppendEscape(std::string& out, const char* prefix, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// The bidirectional embeddings, overrides and isolates, and the line and paragraph separators:
// invisible, yet a right-to-left override in a name would show the address after it reversed.
bool ReordersOrBreaks(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
         cp == 0x2029;
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8At(text, i, &cp);
    if (n == 0 || cp < 0x20 || cp == 0x7F) {
      // Control pictures (U+2400...) were the other choice, but they have no glyph for C1 or
      // for a stray byte, and a C-locale terminal shows them as junk: hex reads everywhere.
      AppendEscape(out, "\\x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      AppendEscape(out, "\\u00", static_cast<unsigned>(cp));
    } else if (ReordersOrBreaks(cp)) {
      AppendEscape(out, "\\u20", static_cast<unsigned>(cp & 0xFF));
    } else if (cp == '\\') {
      // Escaped too, so that a name cannot spell out an escape and pass for another name.
      out += "\\\\";
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace tolvane
