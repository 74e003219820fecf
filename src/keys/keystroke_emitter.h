// Types one completed barcode and its suffix keys into the focused window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/scanner_settings.h"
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
// the loop. A step is one character
// with its modifiers, the pause before the suffix keys, or one suffix key press; it returns the
// pause owed after it. With no pause set every step returns 0.
class BarcodeKeys {
 public:
  // Takes the text, the suffix keys, the pauses and the control keys' setting as they are now.
  // `separatorsAsCharacters` is the output's KeyboardApi::TypesSeparatorsAsCharacters.
  BarcodeKeys(const char* text, const ScannerSettings& settings, Hkl hkl, Utf8Mode utf8,
              bool separatorsAsCharacters);

  bool Done() const;
  // Types the next step. A character that no means can type is skipped and owes no pause.
  std::uint32_t Step(KeyboardApi& keyboard);

  // The barcode's characters, and how many of them have been handled.
  std::size_t Characters() const;
  std::size_t CharactersDone() const { return nextChar_; }
  // The distinct control characters of the barcode that are not typed, ascending.
  const std::vector<char32_t>& LeftOut() const { return leftOut_; }

  struct SuffixKey {
    std::uint8_t vk;
    std::int32_t times;
  };

 private:
  std::string bytes_;
  std::optional<std::u32string> unicode_;
  std::vector<char32_t> leftOut_;
  // The guard is on and the output types the data separators as characters.
  bool separatorsAsCharacters_ = false;
  Hkl hkl_;
  Pacing pacing_;
  std::vector<SuffixKey> suffix_;
  std::size_t nextChar_ = 0;
  std::size_t nextSuffix_ = 0;
  std::int32_t pressesDone_ = 0;  // of suffix_[nextSuffix_]
  bool suffixPauseDue_ = false;
};

// The characters of a barcode typed as Unicode text, without a leading byte-order mark;
// nothing when its bytes are typed one by one.
std::optional<std::u32string> BarcodeAsUnicode(std::string_view text, Utf8Mode utf8);

}  // namespace tolvane
