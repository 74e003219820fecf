// What of a barcode's characters may be typed. A barcode comes from a label anyone can print,
// and a control byte typed as a key is a shortcut (0x0C Ctrl+L, 0x16 Ctrl+V, 0x1B Escape):
// only the control bytes that carry data pass, the rest are left out and said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_keys.h"

namespace tolvane {

inline constexpr char32_t kEot = 0x04;
inline constexpr char32_t kFs = 0x1C;
inline constexpr char32_t kGs = 0x1D;
inline constexpr char32_t kRs = 0x1E;
inline constexpr char32_t kUs = 0x1F;

// GS, RS, FS, US and EOT: the separators of GS1 element strings and ISO/IEC 15434 messages.
inline bool IsDataSeparator(char32_t ch) {
  return ch == kEot || (ch >= kFs && ch <= kUs);
}

struct GuardOptions {
  ControlKeys controlKeys = ControlKeys::Guard;
  // The characters were decoded from UTF-8, where U+0080-U+009F are control characters (one
  // byte per character, they are the code page's printable ones).
  bool unicode = false;
  // The last character is the frame's terminator, kept by "Cut Terminator" off.
  bool keptTerminator = false;
  // The frame's terminator: an EOT terminator is the envelope's own closing EOT.
  std::uint8_t terminator = 13;
  // The output types the separators as characters; otherwise only GS has a key (its chord)
  // and the other four are left out.
  bool separatorsAsCharacters = false;
};

struct GuardedText {
  std::u32string kept;
  // The distinct characters left out, in ascending order.
  std::vector<char32_t> leftOut;
  // For each character given, whether it is in `kept`.
  std::vector<bool> keptAt;
};

GuardedText GuardBarcode(std::u32string_view chars, const GuardOptions& options);

// Where the ISO/IEC 15434 envelope of `chars` lies, [first, last): after an AIM symbology
// identifier, "[)>" RS ... RS EOT, the kept terminator set aside. Nothing when there is none.
struct Envelope {
  std::size_t first;
  std::size_t last;
};
std::optional<Envelope> FindEnvelope(std::u32string_view chars, const GuardOptions& options);

// The line that tells the user which characters were left out and what they would have pressed.
std::string LeftOutLine(const std::vector<char32_t>& leftOut);

// Says the first barcode with characters left out, then only a barcode that leaves out a
// different set: a scanner sending the same framing bytes with every barcode is said once.
class LeftOutNotice {
 public:
  std::optional<std::string> Line(const std::vector<char32_t>& leftOut);

 private:
  std::vector<char32_t> said_;
};

}  // namespace tolvane
