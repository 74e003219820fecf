// Types one completed barcode and its suffix keys into the focused window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/scanner_settings.h"
#include "platform/keyboard_api.h"
#include "platform/session_state.h"
#include "serial/blue_serial_com.h"

namespace tolvane {

inline constexpr std::uint32_t TYPE_PAUSE_BEFORE_MS = 200;
inline constexpr std::uint32_t TYPE_PAUSE_AFTER_MS = 300;

// How a barcode's bytes become characters. Off: one character of the system's code page per
// byte. Auto: the same, except that a barcode which is well-formed UTF-8 with at least one
// multi-byte sequence is typed as the Unicode text it encodes (modern 2D codes carry UTF-8,
// and no single-byte text with fewer than two high bytes in a row is well-formed UTF-8).
enum class Utf8Mode { Auto, Off };

// `hkl` is the dialog's layout member, overwritten at each call. `text` is NUL-terminated.
// After the pause before typing, the session (when given) and then the output are asked
// whether the barcode can be typed: only then is the feedback byte sent, before the first key,
// so that the scanner never confirms a barcode that was dropped. Returns that answer, or the
// output's reason when it cut the barcode after its first key (KeysDelivered).
TypingGate TypeBarcode(const char* text, const ScannerSettings& settings, KeyboardApi& keyboard,
                       CBlueSerialCom& serial, Hkl& hkl, Utf8Mode utf8 = Utf8Mode::Auto,
                       const SessionStateApi* session = nullptr);

// The characters of a barcode typed as Unicode text, without a leading byte-order mark;
// nothing when its bytes are typed one by one.
std::optional<std::u32string> BarcodeAsUnicode(std::string_view text, Utf8Mode utf8);

}  // namespace tolvane
