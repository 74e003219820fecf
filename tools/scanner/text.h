// Barcode text as people write it on a command line, and as we show bytes back to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::scanner {

// Decodes \\, \t, \r, \n, \e, \0 and \xHH (exactly two hex digits). false with a message in
// error for any other backslash sequence, so that a typo never sends bytes nobody meant.
bool DecodeEscapes(std::string_view in, std::string& out, std::string& error);

// Printable ASCII stays as it is (a backslash doubles); every other byte becomes \xHH.
std::string ShowBytes(std::string_view bytes);

}  // namespace tolvane::scanner
