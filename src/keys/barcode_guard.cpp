/*
 * Sorts a barcode's characters into those that may be typed and those held back because they would
 * press shortcuts, and words the notice about the latter. GuardBarcode asks FindEnvelope for the
 * span where data separators count as data, then tests each character against it. LeftOutNotice
 * takes the resulting list of held-back characters and is the one piece that remembers anything
 * between barcodes.
 */
#include "keys/barcode_guard.h"

#include <algorithm>
#include <cstdio>

#include "keys/aim_identifier.h"

namespace tolvane {
namespace {

bool IsControl(char32_t c, bool unicode) {
  return c < 0x20 || c == 0x7F || (unicode && c >= 0x80 && c <= 0x9F);
}

// Tab, Enter and a kept line feed (Control+Return, as a line feed always was) move between
// fields and lines; GS is the GS1 separator, a character wherever the output can type it.
bool AlwaysPasses(char32_t c) {
  return c == 0x09 || c == 0x0D || c == 0x0A || c == kGs;
}

std::string KeysOf(char32_t c) {
  switch (c) {
    case 0x08:
      return "Backspace";
    case 0x1B:
      return "Escape";
    case kFs:
      return "Ctrl+\\";
    case kGs:
      return "Ctrl+]";
    case kRs:
      return "Ctrl+Shift+6";
    case kUs:
      return "Ctrl+Shift+-";
    case 0x7F:
      return "Ctrl+Backspace";
    default:
      break;
  }
  // 0x16 gives 'A' + 21, so Ctrl+V. 0x08 lies in this range too, so the switch has to take it
  // first.
  if (c >= 0x01 && c <= 0x1A) return std::string("Ctrl+") + static_cast<char>('A' + c - 1);
  return "a control character";
}

std::string Code(char32_t c) {
  char text[16];
  if (c < 0x80) {
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
  } else {
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  }
  return text;
}

}  // namespace

std::optional<Envelope> FindEnvelope(std::u32string_view chars, const GuardOptions& options) {
  std::u32string_view body = chars;
  // A kept terminator would otherwise hide the closing characters from the ends_with tests below.
  if (options.keptTerminator && !body.empty()) body.remove_suffix(1);
  const std::size_t first = LeadingAimLength(body);
  constexpr std::u32string_view kHeader = U"[)>\x1E";
  if (body.size() < first + kHeader.size() + 1) return std::nullopt;
  if (body.substr(first, kHeader.size()) != kHeader) return std::nullopt;
  // The size test keeps the header's own RS from doubling as the closing one: "[)>", RS, EOT is 5
  // characters, short of the 6 needed.
  if (body.ends_with(U"\x1E\x04") && body.size() >= first + kHeader.size() + 2) {
    return Envelope{first, body.size()};
  }
  // A scanner that ends its frames with EOT sends the envelope's closing EOT as the terminator:
  // kept, it belongs to the envelope; cut, the envelope ends at its last RS.
  if (options.terminator == kEot && body.ends_with(U"\x1E")) {
    // The end is exclusive: "[)>", RS, "06", RS is 7 characters, so last is 7 with the EOT cut and
    // 8 with it kept.
    const bool eotKept = options.keptTerminator && chars.size() > body.size();
    return Envelope{first, body.size() + (eotKept ? 1 : 0)};
  }
  return std::nullopt;
}

GuardedText GuardBarcode(std::u32string_view chars, const GuardOptions& options) {
  GuardedText out;
  if (options.controlKeys == ControlKeys::All) {
    out.kept.assign(chars);
    out.keptAt.assign(chars.size(), true);
    return out;
  }
  const std::optional<Envelope> envelope =
      options.separatorsAsCharacters ? FindEnvelope(chars, options) : std::nullopt;
  out.kept.reserve(chars.size());
  out.keptAt.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const bool inEnvelope = envelope && i >= envelope->first && i < envelope->last;
    if (!IsControl(c, options.unicode) || AlwaysPasses(c) || (inEnvelope && IsDataSeparator(c))) {
      out.kept.push_back(c);
      out.keptAt.push_back(true);
      continue;
    }
    out.keptAt.push_back(false);
    // Keeps leftOut sorted and free of duplicates: 0x16, 0x0C, 0x16 becomes 0x0C, 0x16, so
    // LeftOutNotice can compare lists whatever the order or count in the barcode.
    const auto at = std::lower_bound(out.leftOut.begin(), out.leftOut.end(), c);
    if (at == out.leftOut.end() || *at != c) out.leftOut.insert(at, c);
  }
  return out;
}

std::string LeftOutLine(const std::vector<char32_t>& leftOut) {
  std::string line = "control bytes were left out of a barcode: ";
  for (std::size_t i = 0; i < leftOut.size(); ++i) {
    if (i != 0) line += ", ";
    line += Code(leftOut[i]) + " (" + KeysOf(leftOut[i]) + ")";
  }
  line += ": they would press shortcuts; [CONTROLKEYS] 1 types them as before";
  return line;
}

std::optional<std::string> LeftOutNotice::Line(const std::vector<char32_t>& leftOut) {
  // An empty list leaves said_ alone, so a barcode with nothing left out does not make the same
  // notice appear again.
  if (leftOut.empty() || leftOut == said_) return std::nullopt;
  said_ = leftOut;
  return LeftOutLine(leftOut);
}

}  // namespace tolvane
