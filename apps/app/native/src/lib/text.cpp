/*
 * Provides UTF-8 and encoding helpers: trimming and collapsing white space, validation, lossy
 * repair, safe prefixes, lower-casing, base64 in both directions and percent decoding.
 * decode_utf8_at checks only the shape of a sequence, so is_valid_utf8 adds range and overlong
 * checks on top of it, while utf8_lossy uses its own stricter utf8_char_at. The white-space
 * helpers all go through white_space_at and one fixed set of code points. The only shared state is
 * the C.UTF-8 locale used by lower_case, which is created once on first use.
 */
#include "lib/text.hpp"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace keyloft {

namespace {

// A fixed set of code points that count as white space; the zero-width space is outside it, and
// each member encodes in at most three bytes, which the backward scan in trim relies on.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the white-space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  const Utf8Char c = decode_utf8_at(s, pos);
  // Ill-formed bytes decode with length 0 and so never count as white space.
  return c.length != 0 && is_white_space(c.code_point) ? c.length : 0;
}

}  // namespace

// Returns a view into the caller's text, which must outlive it; the front is stripped by decoding
// at offset 0 again and again, the back by finding each last character.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = white_space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // The backward step stops at a byte that is not a continuation byte, or after two steps, so
  // start lands at most three bytes from the end.
  while (!text.empty()) {
    // Find the start of the last character (at most 3 bytes back for spaces).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 3 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = white_space_at(text, start);
    // The found character must end exactly at the end: for a tail "\xC2\xA0\xA0", start lands on
    // 0xC2, which decodes as a two-byte space ending one byte early, so the stray byte stays and
    // trimming stops.
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

// Returns {0, 0} past the end, for a stray continuation byte, a lead byte of 0xF8 or above, a
// cut-off sequence or a broken continuation; overlong forms, surrogates and values above the
// Unicode maximum are not rejected here.
Utf8Char decode_utf8_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {};
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(pos);
  if (lead < 0x80) return {lead, 1};
  const std::size_t len = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return {};
  // 0x7F >> len gives 0x1F, 0x0F or 0x07, the payload bits of the lead byte; for "\xC2\xA0", 0xC2
  // & 0x1F = 2, and (2 << 6) | 0x20 = 0xA0.
  char32_t c = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return {};
    c = (c << 6) | (b(pos + i) & 0x3F);
  }
  return {c, len};
}

namespace {

// Writes the shortest encoding for the code point's range, without checking for surrogates or
// values above the maximum.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

locale_t utf8_locale() {
  // The static is set up once, on the first call; newlocale yields (locale_t)0 when the locale is
  // unavailable, and lower_case then leaves non-ASCII characters unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// This is the standard base64 alphabet: a symbol's index is its 6-bit value, and the decoders'
// value lambdas invert it.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, len] = decode_utf8_at(text, pos);
    if (len == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    // For example, "\xC0\xAF" decodes to 0x2F with length 2 and is refused here as overlong.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000)) return false;  // overlong
    pos += len;
  }
  return true;
}

// ASCII is folded directly and does not depend on the locale; ill-formed bytes are copied one at a
// time, and other characters go through towlower_l and are encoded again, so the output's byte
// length can differ from the input's.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, len] = decode_utf8_at(text, pos);
    if (len == 0) {
      out.push_back(text[pos++]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    } else {
      append_utf8(out, loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c);
    }
    pos += len;
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of four symbols: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  // One leftover byte gives two symbols and "==", two leftover bytes give three symbols and "=";
  // for "f" (0x66), v = 0x660000 gives indices 25 and 32, that is "Zg==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Accepts only canonical text: a length that is a multiple of 4, padding only at the end, and
  // zero bits left over; each failure returns an Err with a message.
  if (text.size() % 4 != 0) return Err{"invalid length " + std::to_string(text.size())};
  std::size_t padding = 0;
  // The length check ensures at least 4 characters here, so text[size - 2] is in range; any '='
  // before the last two stays in data and fails as an invalid byte, as in "Z===" or "Zm8=Zm8=".
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  // For example, with "Zh==", Z (25) and h (33) make 12 bits, one byte is emitted and 4 bits
  // holding 1 remain, so the leftover check fails.
  for (std::size_t i = 0; i < data; ++i) {
    int v = value(text[i]);
    if (v < 0) {
      return Err{"invalid byte " + std::to_string(static_cast<std::uint8_t>(text[i])) + " at offset " +
                 std::to_string(i)};
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Each symbol adds 6 bits and a byte is emitted once 8 are pending; bits stays below 14, and &
    // 0xFF drops the older high bits of acc.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Bits left over from the last symbol must be zero (canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return Err{"invalid last symbol at offset " + std::to_string(data - 1)};
  return out;
}

// Strips any number of trailing '=' and accepts every remaining length except 4k+1; bits left over
// are ignored and any '=' inside the text is refused.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Other bytes, '+' included, are copied unchanged, and the result is not checked to be valid
// UTF-8.
std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both hex digits must exist: for "a%2", i = 1 and 3 >= 3 ends the call with nullopt.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Hex digits of either case are accepted, so "%2F" and "%2f" give the same byte.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace keyloft

namespace keyloft {

namespace {

// Length of the well-formed UTF-8 character at the start of `s`, or 0 when
// it starts with an ill-formed sequence; `bad` then says how many bytes form
// its maximal ill-formed subpart (at least 1).
std::size_t utf8_char_at(std::string_view s, std::size_t& bad) {
  // s must not be empty, since the lead byte is read without a check.
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = b(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t len;
  // Narrowing the second byte's range for leads E0, ED, F0 and F4, and leaving out C0, C1 and F5
  // and above, rejects overlong forms, surrogates and values above the maximum.
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    std::uint8_t c = b(i);
    bool in = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!in) return 0;
    // bad counts the bytes accepted so far, so "\xE2\x82x" gives bad = 2 and one replacement
    // covers both bytes.
    bad = i + 1;
  }
  return len;
}

}  // namespace

// Well-formed characters are copied as they are; for "\xF4\x90\x80\x80", the lead refuses 0x90,
// and each remaining byte is then its own bad part, giving four replacements.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad;
    std::size_t n = utf8_char_at(bytes, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(std::min(bad, bytes.size()));
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, which is in range because the text is longer than
  // max_bytes; only continuation bits are looked at, not whether the text is valid.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the split character.
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// pending_blank is set only once out has content, so leading runs vanish, and a trailing run is
// never written; continuation bytes decode with length 0, so multi-byte characters are copied byte
// by byte intact.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = white_space_at(text, pos);
    if (n > 0) {
      pending_blank = !out.empty();
      pos += n;
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += text[pos++];
  }
  return out;
}

}  // namespace keyloft
