#pragma once
#include <string_view>

namespace keyloft {

// Writes one line to standard error: the program's only diagnostics channel
// (there is no log file). Line breaks inside the text become blanks, and the
// line goes out in one write so lines from different threads never mix.
void diagnostic_line(std::string_view text) noexcept;

}  // namespace keyloft
