#include "lib/text.hpp"

#include <cstdint>

namespace keyloft {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the white-space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = b(pos);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  std::size_t len = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;  // no 4-byte spaces
  if (len == 0 || pos + len > s.size()) return 0;
  char32_t c = lead & (len == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(pos + i) & 0x3F);
  }
  return is_white_space(c) ? len : 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = white_space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Find the start of the last character (at most 3 bytes back for spaces).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 3 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = white_space_at(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace keyloft
