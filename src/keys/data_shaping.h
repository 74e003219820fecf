// What the user's shaping makes of a barcode's bytes: the AIM identifier stripped, the replace
// rules, the template around it. The result is a row of pieces: the barcode's own bytes (which
// the guard still filters), text the user wrote, and keys the user named. Nothing in a barcode
// ever becomes a key: only the rules' and the template's own key names do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/shaping.h"

namespace tolvane {

struct ShapedPiece {
  enum class Kind : std::uint8_t {
    Data,  // the barcode's bytes
    Text,  // bytes the user wrote
    Key,   // a key the user named
  };
  Kind kind = Kind::Data;
  std::string bytes;
  std::uint8_t vk = 0;

  bool operator==(const ShapedPiece&) const = default;
};
using ShapedBarcode = std::vector<ShapedPiece>;

// One [REPLACE] value: "[AIM ]FIND => REPLACEMENT". FIND is bytes ("\xNN" is a byte, "\\" a
// backslash), "^" before it binds it to the start of the data and "$" after it to the end;
// REPLACEMENT is bytes and key names ("{TAB}"). A leading AIM identifier and a space limit the
// rule to barcodes that carry that identifier.
struct ReplaceRule {
  std::string aim;  // empty: every barcode
  bool atStart = false;
  bool atEnd = false;
  std::string find;
  std::vector<ShapedPiece> replacement;  // Text and Key pieces
};
std::optional<ReplaceRule> ParseReplaceRule(std::string_view value);

struct TemplatePiece {
  enum class Kind : std::uint8_t { Text, Key, Data, Aim, Date, Time };
  Kind kind = Kind::Text;
  std::string bytes;    // Text
  std::uint8_t vk = 0;  // Key
};
// A [TEMPLATE] value: text with "\xNN" escapes, key names and {DATA} (required), {AIM},
// {DATE} and {TIME}. Nothing when it is not one.
std::optional<std::vector<TemplatePiece>> ParseTemplate(std::string_view value);

// The longest value a shaping section may have.
inline constexpr std::size_t kMaxShapingValue = 255;

// "]" + the symbology's letter + its modifier (a digit or a letter) at the start: 3, else 0.
std::size_t AimIdentifierLength(std::string_view bytes);

// The pieces typed for `bytes` (a whole barcode as the scanner sent it) under `shaping`.
// `now` fills {DATE} and {TIME}; without it they are empty. Rules or a template that cannot be
// read are left out (the settings' loader has already said so).
ShapedBarcode ShapeBarcode(std::string_view bytes, const Shaping& shaping,
                           const std::optional<LocalTime>& now);

}  // namespace tolvane
