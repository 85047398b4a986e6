/*
 * Tests the keyloft text helpers: trim, decode_utf8_at, the lenient and strict base64 decoders,
 * encode_base64, percent_decode, UTF-8 validation and lossy decoding, utf8_prefix and
 * collapse_white_space. Multi-byte input is written as hex escapes so that each case states its
 * exact bytes. Table-driven tests print the failing input, or its position, with each expectation.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using keyloft::trim;

TEST(Trim, AsciiAndUnicodeWhiteSpace) {
  // Only the ends are trimmed; the blank between "a" and "b" stays.
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \r\n\v\f"), "");
  EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "x");          // no-break space
  EXPECT_EQ(trim("\xE3\x80\x80x\xE2\x80\x83"), "x");  // ideographic space, em space
  EXPECT_EQ(trim("\xE2\x80\xA8x\xE2\x80\xA9"), "x");  // line and paragraph separators
  EXPECT_EQ(trim("\xC2\x85x"), "x");                  // next line
}

TEST(Trim, KeepsOtherCharacters) {
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim("Привет "), "Привет");
  EXPECT_EQ(trim("x\xA0"), "x\xA0");  // a stray byte is not a character
  EXPECT_EQ(trim("\xF0\x9F\x8E\xB9 "), "\xF0\x9F\x8E\xB9");
}

TEST(DecodeUtf8At, WholeSequencesOnly) {
  using keyloft::decode_utf8_at;
  struct Case {
    std::string_view text;
    std::size_t pos;
    char32_t code_point;
    std::size_t length;
  };
  // A length of 0 with code point 0 is how decode_utf8_at reports any failure, whatever the
  // reason.
  const Case cases[] = {
      {"a", 0, U'a', 1},
      {"\xC2\xA0", 0, 0xA0, 2},
      {"x\xE3\x80\x80", 1, 0x3000, 3},
      {"\xF0\x9F\x8E\xB9", 0, 0x1F3B9, 4},
      {"\xA0", 0, 0, 0},              // a continuation byte
      {"\xE3\x80", 0, 0, 0},          // cut short
      {"\xE3\x41\x80", 0, 0, 0},      // broken by an ASCII byte
      {"\xF8\x80\x80\x80", 0, 0, 0},  // no such lead byte
      {"a", 1, 0, 0},                 // past the end
  };
  for (const auto& c : cases) {
    auto got = decode_utf8_at(c.text, c.pos);
    EXPECT_EQ(got.code_point, c.code_point) << c.pos;
    EXPECT_EQ(got.length, c.length) << c.pos;
  }
}

TEST(Decoders, Base64AndPercent) {
  // The lenient decoder accepts the same text with or without its trailing padding.
  EXPECT_EQ(keyloft::decode_base64("TVRoZA=="), (std::vector<std::uint8_t>{'M', 'T', 'h', 'd'}));
  EXPECT_EQ(keyloft::decode_base64("TVRoZA"), (std::vector<std::uint8_t>{'M', 'T', 'h', 'd'}));
  // A single symbol carries only 6 bits, too few for one byte, so the text is refused.
  EXPECT_EQ(keyloft::decode_base64("T"), std::nullopt);
  EXPECT_EQ(keyloft::decode_base64("@@@@"), std::nullopt);
  EXPECT_EQ(keyloft::percent_decode("%2Fa%20b"), "/a b");
  // Every '%' needs two hex digits after it: bad digits or a cut-off escape both give nullopt.
  EXPECT_EQ(keyloft::percent_decode("%ZZ"), std::nullopt);
  EXPECT_EQ(keyloft::percent_decode("a%2"), std::nullopt);
}

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  // Each lossy result replaces every maximal ill-formed part with one three-byte replacement
  // sequence, so the number of replacements shows how the bytes were grouped.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"Привет \xF0\x9F\x8E\xB9", true, "Привет \xF0\x9F\x8E\xB9"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/": two bad bytes
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82"
       "x",
       false,
       "\xEF\xBF\xBD"
       "x"},                                                                            // truncated: one replacement
      {"\xF0\x9F\x8E", false, "\xEF\xBF\xBD"},                                          // cut at the end
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyloft::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(keyloft::utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  // A limit longer than the text returns it whole.
  EXPECT_EQ(keyloft::utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(keyloft::utf8_prefix("abcdef", 3), "abc");
  EXPECT_EQ(keyloft::utf8_prefix("ab\xD0\x96", 3), "ab");  // 3rd byte is inside "Ж"
  EXPECT_EQ(keyloft::utf8_prefix("ab\xD0\x96z", 4), "ab\xD0\x96");
  // A limit of 3 falls inside a four-byte character, so nothing is left.
  EXPECT_EQ(keyloft::utf8_prefix("\xF0\x9F\x8E\xB9", 3), "");
}

TEST(CollapseWhiteSpace, JoinsWordsWithSingleBlanks) {
  // Runs that mix ASCII and multi-byte white space become one ASCII blank; leading and trailing
  // runs disappear.
  EXPECT_EQ(keyloft::collapse_white_space("  a \t\n b\xC2\xA0\xE3\x80\x80"
                                          "c  "),
            "a b c");
  EXPECT_EQ(keyloft::collapse_white_space(" \t "), "");
  EXPECT_EQ(keyloft::collapse_white_space("Привет  мир"), "Привет мир");
}

TEST(Base64Text, RoundTripsAndRefusesNonCanonicalText) {
  // The pairs cover inputs of every length modulo 3, so all padding forms appear, plus zero and
  // high bytes and binary data.
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
      {std::string("MThd\0\0\0\x06", 8), "TVRoZAAAAAY="},
  };
  for (const auto& [bytes, text] : pairs) {
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    EXPECT_EQ(keyloft::encode_base64(raw), text);
    auto decoded = keyloft::decode_base64_strict(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, raw) << text;
  }
  // Each bad text breaks one rule: a length not a multiple of 4, nonzero leftover bits, white
  // space, padding away from the end, a symbol outside the alphabet, padding only, or two padded
  // groups joined.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", " Zm9v", "Zm=v", "Zm9*", "====", "Zm8=Zm8="})
    EXPECT_FALSE(keyloft::decode_base64_strict(bad).ok()) << bad;
}
