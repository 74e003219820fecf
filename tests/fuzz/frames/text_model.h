// A second, independent reading of the text rule for the frames fuzz target: which
// characters of a barcode no US key makes, and so reach the recorder as typed by other
// means, in order. Written from the table of well-formed UTF-8 byte sequences rather than
// from the decoder's arithmetic, so that the two check each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/recorder_keyboard.h"

namespace tolvane::accounting {

// The code points when `text` is well-formed UTF-8, from the ranges each byte may take.
inline std::optional<std::u32string> WellFormedUtf8(const std::string& text) {
  struct Form {
    std::uint8_t lo[4], hi[4];
    int n;
  };
  static const Form kForms[] = {
      {{0x00}, {0x7F}, 1},
      {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
      {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
      {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
      {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
      {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
      {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
  };
  static const std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const Form* match = nullptr;
    for (const Form& f : kForms) {
      if (i + f.n > text.size()) continue;
      bool fits = true;
      for (int k = 0; k < f.n; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        fits = fits && b >= f.lo[k] && b <= f.hi[k];
      }
      if (fits) match = &f;
    }
    if (!match) return std::nullopt;
    char32_t cp = static_cast<std::uint8_t>(text[i]) & kLeadMask[match->n];
    for (int k = 1; k < match->n; ++k)
      cp = cp << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += match->n;
  }
  return out;
}

struct OtherMeans {
  sim::KeyRecord::Kind kind;
  std::uint32_t code;
  bool operator==(const OtherMeans&) const = default;
};

// Appends what the recorder (US layout, no planted answers) types by other means for one
// barcode.
// Control characters never go by other means: they have chords, or the guard leaves them out
// (0x7F always; U+0080 to U+009F of a UTF-8 barcode).
inline bool GuardedOut(char32_t cp, bool unicode) {
  return cp < 0x20 || cp == 0x7F || (unicode && cp >= 0x80 && cp <= 0x9F);
}

inline void AddOtherMeans(const std::string& barcode, bool utf8, std::vector<OtherMeans>& out) {
  std::optional<std::u32string> chars;
  bool high = false;
  for (char c : barcode) high = high || (c & 0x80);
  if (utf8 && high) chars = WellFormedUtf8(barcode);
  if (chars) {
    if (barcode.rfind("\xEF\xBB\xBF", 0) == 0) chars->erase(0, 1);
    for (char32_t cp : *chars) {
      if (GuardedOut(cp, true)) continue;
      if (cp >= 0x80) {
        out.push_back({sim::KeyRecord::Unicode, cp});
      } else if (sim::UsLayoutLookup(static_cast<unsigned char>(cp)) == 0xFFFF) {
        out.push_back({sim::KeyRecord::Char, cp});
      }
    }
    return;
  }
  for (char c : barcode) {
    const auto b = static_cast<unsigned char>(c);
    if (GuardedOut(b, false)) continue;
    if (sim::UsLayoutLookup(b) == 0xFFFF) out.push_back({sim::KeyRecord::Char, b});
  }
}

}  // namespace tolvane::accounting
