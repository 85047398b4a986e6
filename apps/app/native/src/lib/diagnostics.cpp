/*
 * Writes one diagnostic line to standard error, turning embedded line breaks into blanks.
 */
#include "lib/diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace keyloft {

void diagnostic_line(std::string_view text) noexcept {
  try {
    std::string line(text);
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    line.push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, p, left);
      // A write interrupted by a signal is retried; an error or a zero-length write gives up
      // silently.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

}  // namespace keyloft
