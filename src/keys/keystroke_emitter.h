// Types one completed barcode and its suffix keys into the focused window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/scanner_settings.h"
#include "keys/data_shaping.h"
#include "platform/keyboard_api.h"

namespace tolvane {

inline constexpr std::uint32_t TYPE_PAUSE_BEFORE_MS = 200;
inline constexpr std::uint32_t TYPE_PAUSE_AFTER_MS = 300;

// How a barcode's bytes become characters. Off: one character of the system's code page per
// byte. Auto: the same, except that a barcode which is well-formed UTF-8 with at least one
// multi-byte sequence is typed as the Unicode text it encodes (modern 2D codes carry UTF-8,
// and no single-byte text with fewer than two high bytes in a row is well-formed UTF-8).
enum class Utf8Mode { Auto, Off };

// One barcode's keys, typed a step at a time so that the pauses between them are timers of
// the loop: the barcode shaped by the user's settings (its data guarded, the user's text and
// keys as written), then the suffix keys. A step is one character with its modifiers, one key
// the user named, the pause before the suffix keys, or one suffix key press; it returns the
// pause owed after it. With no pause set every step returns 0.
class BarcodeKeys {
 public:
  // Takes the text, the suffix keys, the pauses and the control keys' setting as they are now.
  // `separatorsAsCharacters` is the output's KeyboardApi::TypesSeparatorsAsCharacters;
  // `now` fills a template's {DATE} and {TIME} (empty without it).
  BarcodeKeys(const char* text, const ScannerSettings& settings, Hkl hkl, Utf8Mode utf8,
              bool separatorsAsCharacters, const std::optional<LocalTime>& now = std::nullopt);

  bool Done() const;
  // Types the next step. A character that no means can type is skipped and owes no pause.
  std::uint32_t Step(KeyboardApi& keyboard);

  // The characters to type (the barcode's and the user's), and how many have been handled.
  std::size_t Characters() const { return characters_; }
  std::size_t CharactersDone() const { return charactersDone_; }
  // The distinct control characters of the barcode that are not typed, ascending.
  const std::vector<char32_t>& LeftOut() const { return leftOut_; }

  struct SuffixKey {
    std::uint8_t vk;
    std::int32_t times;
  };

 private:
  struct Item {
    char32_t ch = 0;
    std::uint8_t vk = 0;
    bool key = false;  // a key the user named, not a character
  };

  std::vector<Item> items_;
  // Characters go the Unicode road (the text was UTF-8), else one byte each.
  bool unicode_ = false;
  std::size_t characters_ = 0;
  std::size_t charactersDone_ = 0;
  std::vector<char32_t> leftOut_;
  // The guard is on and the output types the data separators as characters.
  bool separatorsAsCharacters_ = false;
  Hkl hkl_;
  Pacing pacing_;
  std::vector<SuffixKey> suffix_;
  std::size_t nextItem_ = 0;
  std::size_t nextSuffix_ = 0;
  std::int32_t pressesDone_ = 0;  // of suffix_[nextSuffix_]
  bool suffixPauseDue_ = false;
};

// The characters of a barcode typed as Unicode text, without a leading byte-order mark;
// nothing when its bytes are typed one by one.
std::optional<std::u32string> BarcodeAsUnicode(std::string_view text, Utf8Mode utf8);

}  // namespace tolvane
