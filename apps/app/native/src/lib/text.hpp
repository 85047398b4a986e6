#pragma once
// Small text helpers: white space, UTF-8, Base64 and percent-decoding. The
// one place each of these is done.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace keyloft {

// Drops leading and trailing white space: the Unicode White_Space characters
// (ASCII blanks and controls 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), read as UTF-8. The text
// arguments of the library, catalogue and video commands go through this.
std::string_view trim(std::string_view text);

// The UTF-8 character that starts at byte `pos`: its code point and length
// (1 to 4). Length 0 when the bytes there do not begin a whole sequence (a
// continuation byte, a bad lead byte, a sequence cut short).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// Standard Base64 (padding optional); nullopt on a bad character or length.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// "%41" -> "A"; nullopt on a broken escape.
std::optional<std::string> percent_decode(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD (one
// replacement per maximal ill-formed subpart, as the Unicode standard
// recommends). Text read from other programs and paths turned into answers
// go through this.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that does not split a
// UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text split at white space (as trim() reads it) and joined with single
// blanks; leading and trailing white space disappear.
std::string collapse_white_space(std::string_view text);

// Full lower-casing of UTF-8 text, character by character (the C.UTF-8
// locale's mapping); invalid bytes are kept as they are.
std::string lower_case(std::string_view text);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string encode_base64(std::span<const std::uint8_t> bytes);
// Strict standard Base64: padding required, no other characters. The error
// says what is wrong and where ("invalid byte 33 at offset 4").
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace keyloft
