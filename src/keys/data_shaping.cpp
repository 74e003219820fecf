/*
 * Turns one barcode into the row of pieces that will be typed. ShapeBarcode drives it: it measures
 * the identifier at the front, wraps the rest in a single Data piece, passes the row through each
 * replace rule in turn and finally lays it into the template. Rules and templates share one
 * reader, ReadUserText, which resolves escapes and key names. Nothing is kept between calls: rules
 * and template are parsed again from the settings' text for each barcode.
 */
#include "keys/data_shaping.h"

#include <cstdio>

#include "keys/aim_identifier.h"
#include "keys/key_name_table.h"

namespace tolvane {
namespace {

// Gives -1 for anything that is no hex digit, so a caller must test the result before doing
// arithmetic with it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class Names {
  None,      // "{" is a character like any other
  Keys,      // key names
  Template,  // key names and the template's own
};

// A run of characters grows one Text piece; a key or placeholder in between makes the next
// character start a new one.
void AddText(std::vector<TemplatePiece>& out, char c) {
  if (out.empty() || out.back().kind != TemplatePiece::Kind::Text) out.push_back({});
  out.back().bytes.push_back(c);
}

// The user's text with its escapes resolved: "\xNN" a byte, "\\" a backslash, any other
// backslash itself (a Windows path reads as written). A "{" that opens no known name is an
// error rather than text, so that a misspelt key name is said instead of typed.
std::optional<std::vector<TemplatePiece>> ReadUserText(std::string_view s, Names names) {
  std::vector<TemplatePiece> out;
  for (std::size_t i = 0; i < s.size();) {
    // Both digits must be there: "\x1D" becomes 1 * 16 + 13 = 29, while "\x4" at the end of the
    // text falls through and is read as a plain backslash, "x" and "4".
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && HexValue(s[i + 2]) >= 0 &&
        HexValue(s[i + 3]) >= 0) {
      AddText(out, static_cast<char>(HexValue(s[i + 2]) * 16 + HexValue(s[i + 3])));
      i += 4;
      continue;
    }
    // The pair is consumed together, so "\\x41" yields a backslash followed by the plain
    // characters "x41", not the byte 0x41.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      AddText(out, '\\');
      i += 2;
      continue;
    }
    if (s[i] == '{' && names != Names::None) {
      const std::size_t close = s.find('}', i);
      if (close == std::string_view::npos) return std::nullopt;
      // The name keeps both braces, because the key table and the placeholders are compared with
      // them.
      const std::string_view name = s.substr(i, close - i + 1);
      TemplatePiece piece;
      // "{NONE}" is in the table but has no code, so it ends in the error branch like a misspelt
      // name.
      if (const auto vk = KeyNameTable::KeyCode(name)) {
        piece.kind = TemplatePiece::Kind::Key;
        piece.vk = *vk;
      } else if (names == Names::Template && name == "{DATA}") {
        piece.kind = TemplatePiece::Kind::Data;
      } else if (names == Names::Template && name == "{AIM}") {
        piece.kind = TemplatePiece::Kind::Aim;
      } else if (names == Names::Template && name == "{DATE}") {
        piece.kind = TemplatePiece::Kind::Date;
      } else if (names == Names::Template && name == "{TIME}") {
        piece.kind = TemplatePiece::Kind::Time;
      } else {
        return std::nullopt;
      }
      out.push_back(std::move(piece));
      i = close + 1;
      continue;
    }
    AddText(out, s[i]);
    ++i;
  }
  return out;
}

// Adjacent pieces of one kind joined, empty ones dropped: the same keys, fewer pieces.
void Normalize(ShapedBarcode& pieces) {
  ShapedBarcode out;
  for (ShapedPiece& p : pieces) {
    // Key pieces carry no bytes and must survive this test; they are not joined below either,
    // since two equal keys in a row are two presses.
    if (p.kind != ShapedPiece::Kind::Key && p.bytes.empty()) continue;
    // Joining also matters to later rules, which search one Data piece at a time: once "-" is
    // deleted from "A-B", the halves become "AB" again and the next rule can find it.
    if (!out.empty() && p.kind != ShapedPiece::Kind::Key && out.back().kind == p.kind) {
      out.back().bytes += p.bytes;
      continue;
    }
    out.push_back(std::move(p));
  }
  pieces = std::move(out);
}

void AddReplacement(ShapedBarcode& out, const ReplaceRule& rule) {
  out.insert(out.end(), rule.replacement.begin(), rule.replacement.end());
}

// Only the barcode's own bytes are searched: what an earlier rule wrote is the user's.
ShapedBarcode ApplyRule(const ShapedBarcode& pieces, const ReplaceRule& rule) {
  ShapedBarcode out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const ShapedPiece& piece = pieces[i];
    if (piece.kind != ShapedPiece::Kind::Data) {
      out.push_back(piece);
      continue;
    }
    const std::string& b = piece.bytes;
    // The anchors go by the position in the whole row: once an earlier rule has put text in front
    // of the data, a "^" rule no longer matches.
    const bool first = i == 0;
    const bool last = i + 1 == pieces.size();
    bool matched = false;
    if (rule.atStart && rule.atEnd) {
      matched = first && last && b == rule.find;
    } else if (rule.atStart) {
      matched = first && b.starts_with(rule.find);
    } else if (rule.atEnd) {
      matched = last && b.ends_with(rule.find);
    }
    if (rule.atStart || rule.atEnd) {
      if (!matched) {
        out.push_back(piece);
        continue;
      }
      // For "ABC12" and an end rule finding "12", this is 5 - 2 = 3: "ABC" goes before the
      // replacement, and the empty rest after it is dropped by Normalize. With both anchors the
      // two sides are empty.
      const std::size_t at = rule.atStart ? 0 : b.size() - rule.find.size();
      out.push_back({ShapedPiece::Kind::Data, b.substr(0, at), 0});
      AddReplacement(out, rule);
      out.push_back({ShapedPiece::Kind::Data, b.substr(at + rule.find.size()), 0});
      continue;
    }
    std::size_t from = 0;
    // Matches are taken left to right without overlap: "aa" in "aaa" matches once and leaves "a".
    // The search string must not be empty, or `from` would not advance; ParseReplaceRule refuses
    // such a rule.
    for (std::size_t at = b.find(rule.find); at != std::string::npos;
         at = b.find(rule.find, from)) {
      out.push_back({ShapedPiece::Kind::Data, b.substr(from, at - from), 0});
      AddReplacement(out, rule);
      from = at + rule.find.size();
    }
    out.push_back({ShapedPiece::Kind::Data, b.substr(from), 0});
  }
  Normalize(out);
  return out;
}

// The format must take exactly three ints. The widths are minimums, so 2031, 3, 7 gives
// "2031-03-07".
std::string TwoDigits(const char* format, int a, int b, int c) {
  char text[32];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

std::size_t AimIdentifierLength(std::string_view bytes) {
  return LeadingAimLength(bytes);
}

std::optional<ReplaceRule> ParseReplaceRule(std::string_view value) {
  if (value.size() > kMaxShapingValue) return std::nullopt;
  ReplaceRule rule;
  std::string_view rest = Trim(value);
  // "]C1 => x" has nothing to find after the identifier: the identifier is what it finds.
  const std::size_t arrowAt = rest.find("=>");
  // In "]C1 01 => x" the text between identifier and arrow trims to "01", so "]C1" becomes the
  // condition and "01" what is searched for.
  if (rest.size() > 4 && AimIdentifierLength(rest) == 3 && rest[3] == ' ' &&
      arrowAt != std::string_view::npos && !Trim(rest.substr(3, arrowAt - 3)).empty()) {
    rule.aim = std::string(rest.substr(0, 3));
    rest = rest.substr(4);
  }
  // The first arrow splits the rule, so a search for "=>" itself has to escape it, as in "a\x3D>b
  // => c". The replacement may contain further arrows.
  const std::size_t arrow = rest.find("=>");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view find = Trim(rest.substr(0, arrow));
  // The anchors are taken off before escapes are read, so "\x5E" at the front or "\x24" at the end
  // stands for the literal character.
  if (find.starts_with('^')) {
    rule.atStart = true;
    find.remove_prefix(1);
  }
  if (find.ends_with('$')) {
    rule.atEnd = true;
    find.remove_suffix(1);
  }
  const auto findText = ReadUserText(find, Names::None);
  if (!findText || findText->empty()) return std::nullopt;
  // With Names::None only characters are added, so the whole search text lies in this one piece.
  rule.find = findText->front().bytes;
  // An empty replacement is valid and deletes what was found.
  const auto replacement = ReadUserText(Trim(rest.substr(arrow + 2)), Names::Keys);
  if (!replacement) return std::nullopt;
  for (const TemplatePiece& p : *replacement) {
    if (p.kind == TemplatePiece::Kind::Key) {
      rule.replacement.push_back({ShapedPiece::Kind::Key, {}, p.vk});
    } else {
      rule.replacement.push_back({ShapedPiece::Kind::Text, p.bytes, 0});
    }
  }
  return rule;
}

// The value is not trimmed, unlike a rule's: spaces around the template are typed.
std::optional<std::vector<TemplatePiece>> ParseTemplate(std::string_view value) {
  if (value.size() > kMaxShapingValue) return std::nullopt;
  auto pieces = ReadUserText(value, Names::Template);
  if (!pieces) return std::nullopt;
  for (const TemplatePiece& p : *pieces) {
    if (p.kind == TemplatePiece::Kind::Data) return pieces;
  }
  // Without the barcode every scan would type the same text: surely not what was meant.
  return std::nullopt;
}

ShapedBarcode ShapeBarcode(std::string_view bytes, const Shaping& shaping,
                           const std::optional<LocalTime>& now) {
  const std::size_t aimLength = AimIdentifierLength(bytes);
  // Taken before any stripping, so that {AIM} and rules limited to an identifier still work when
  // it is removed from the data.
  const std::string aim(bytes.substr(0, aimLength));
  ShapedBarcode data{{ShapedPiece::Kind::Data,
                      std::string(shaping.stripAim ? bytes.substr(aimLength) : bytes), 0}};
  // An empty barcode leaves no piece at all, so no rule can match it, but a template's own text
  // and keys are still produced.
  Normalize(data);
  for (const std::string& text : shaping.replace) {
    const auto rule = ParseReplaceRule(text);
    if (!rule || (!rule->aim.empty() && rule->aim != aim)) continue;
    data = ApplyRule(data, *rule);
  }
  const auto pieces =
      shaping.templateText.empty() ? std::nullopt : ParseTemplate(shaping.templateText);
  if (!pieces) return data;
  ShapedBarcode out;
  for (const TemplatePiece& p : *pieces) {
    switch (p.kind) {
      case TemplatePiece::Kind::Text:
        out.push_back({ShapedPiece::Kind::Text, p.bytes, 0});
        break;
      case TemplatePiece::Kind::Key:
        out.push_back({ShapedPiece::Kind::Key, {}, p.vk});
        break;
      case TemplatePiece::Kind::Data:
        // The shaped data is copied, so a template may name {DATA} more than once.
        out.insert(out.end(), data.begin(), data.end());
        break;
      case TemplatePiece::Kind::Aim:
        // From the barcode: still filtered like its data.
        out.push_back({ShapedPiece::Kind::Data, aim, 0});
        break;
      case TemplatePiece::Kind::Date:
        if (now) {
          out.push_back({ShapedPiece::Kind::Text,
                         TwoDigits("%04d-%02d-%02d", now->year, now->month, now->day), 0});
        }
        break;
      case TemplatePiece::Kind::Time:
        if (now) {
          out.push_back({ShapedPiece::Kind::Text,
                         TwoDigits("%02d:%02d:%02d", now->hour, now->minute, now->second), 0});
        }
        break;
    }
  }
  Normalize(out);
  return out;
}

}  // namespace tolvane
