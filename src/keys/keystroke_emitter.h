// Types one completed barcode and its suffix keys into the focused window.
#pragma once

#include "common/scanner_settings.h"
#include "platform/keyboard_api.h"
#include "serial/blue_serial_com.h"

namespace tolvane {

inline constexpr std::uint32_t TYPE_PAUSE_BEFORE_MS = 200;
inline constexpr std::uint32_t TYPE_PAUSE_AFTER_MS = 300;

// `hkl` is the dialog's layout member, overwritten at each call. `text` is NUL-terminated
// single-byte text.
void TypeBarcode(const char* text, const ScannerSettings& settings, KeyboardApi& keyboard,
                 CBlueSerialCom& serial, Hkl& hkl);

}  // namespace tolvane
