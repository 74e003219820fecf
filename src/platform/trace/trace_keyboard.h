// The keyboard back-end that types nothing: it prints each key event as a line of text, for
// kiosks without a display, for demos and for end-to-end tests of the whole program.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "platform/keyboard_api.h"
#include "platform/xkb/layout_follower.h"

namespace tolvane {

// Lines written to `out`: "key XX down" / "key XX up" (XX the virtual-key code in two
// upper-case hex digits) and "char U+XXXX" for a character that no key makes (five or six
// digits past U+FFFF); flushed after
// every barcode. `layoutName` is "LAYOUT" or "LAYOUT:VARIANT"; empty means the system's
// keyboard configuration, else us. Null with *error set when the layout cannot be compiled.
std::unique_ptr<KeyboardApi> MakeTraceKeyboard(std::ostream& out, const std::string& layoutName,
                                               std::string* error);

}  // namespace tolvane

namespace tolvane {

// The same with the layout chosen by the caller (the desktop's, followed as it changes).
std::unique_ptr<KeyboardApi> MakeTraceKeyboard(std::ostream& out,
                                               std::unique_ptr<LayoutFollower> layout);

}  // namespace tolvane
