/*
 * Turns barcode text typed with backslash escapes into raw bytes, and raw bytes back into visible
 * ASCII. The two directions share no state and are not exact mirrors: a tab typed as \t is shown
 * as \x09, because ShowBytes has no short forms for control bytes.
 */
#include "text.h"

namespace tolvane::scanner {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// On failure out still holds what was decoded before the bad sequence, so a caller has to check
// the result before using it.
bool DecodeEscapes(std::string_view in, std::string& out, std::string& error) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (i + 1 >= in.size()) {
      error = "a lone backslash ends the text";
      return false;
    }
    const char kind = in[++i];
    switch (kind) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 'e':
        out += '\x1b';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        // Each digit is read behind its own length check, so a cut-off \x4 leaves lo at -1 and
        // fails instead of reading past the view.
        const int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        // For \x1d, hi is 1 and lo is 13, which gives 29. The loop's own ++i then steps past the
        // second digit.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + kind;
        return false;
    }
  }
  return true;
}

std::string ShowBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : bytes) {
    // Where char is signed, 0xE9 would be negative and kHex[b >> 4] would index outside the table.
    const auto b = static_cast<std::uint8_t>(c);
    if (b == '\\') {
      shown += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 0x0F];
    }
  }
  return shown;
}

}  // namespace tolvane::scanner
