// Text that someone else chose (a Bluetooth device's name: anyone in radio range can set
// it) made safe to show on a terminal, in a tray tip or in a list: nothing in it may move
// the cursor, recolour the screen, retitle the window or hide what follows it.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// `text` with every byte that could act instead of showing written out in ASCII:
//   C0 controls, DEL and bytes that are not well-formed UTF-8  ->  \xHH  (the byte)
//   C1 controls U+0080-U+009F (ESC's 8-bit forms such as CSI)  ->  \u00HH (the character)
//   bidirectional controls and line/paragraph separators       ->  \u20HH
//   the backslash itself                                      ->  \\ (doubled)
// Everything else, printable non-ASCII included, stays as it is, so the result is always
// valid UTF-8 and the original bytes can be read back from it.
std::string VisibleText(std::string_view text);

}  // namespace tolvane
