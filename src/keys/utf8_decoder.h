// Strict UTF-8: the one decoder behind the barcode text rule and the status texts, so that
// both agree on what counts as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The length of the well-formed sequence that starts at text[i] (1 to 4), with its code
// point in *cp; 0 when none starts there. Overlong forms, surrogates, code points past
// U+10FFFF and sequences cut by the end of the text are not well-formed.
std::size_t DecodeUtf8At(std::string_view text, std::size_t i, char32_t* cp);

// The code points of `text` when all of it is well-formed UTF-8; nothing otherwise.
std::optional<std::u32string> DecodeUtf8(std::string_view text);

}  // namespace tolvane
