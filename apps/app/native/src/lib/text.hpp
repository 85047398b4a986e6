#pragma once
// Small text helpers shared by the command handlers.

#include <string_view>

namespace keyloft {

// Drops leading and trailing white space: the Unicode White_Space characters
// (ASCII blanks and controls 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), read as UTF-8. The text
// arguments of the library, catalogue and video commands go through this.
std::string_view trim(std::string_view text);

}  // namespace keyloft
