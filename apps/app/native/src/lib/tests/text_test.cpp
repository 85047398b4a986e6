#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using keyloft::trim;

TEST(Trim, AsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \r\n\v\f"), "");
  EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "x");            // no-break space
  EXPECT_EQ(trim("\xE3\x80\x80x\xE2\x80\x83"), "x");    // ideographic space, em space
  EXPECT_EQ(trim("\xE2\x80\xA8x\xE2\x80\xA9"), "x");    // line and paragraph separators
  EXPECT_EQ(trim("\xC2\x85x"), "x");                    // next line
}

TEST(Trim, KeepsOtherCharacters) {
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");    // zero-width space is not white space
  EXPECT_EQ(trim("Привет "), "Привет");
  EXPECT_EQ(trim("x\xA0"), "x\xA0");                    // a stray byte is not a character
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
  EXPECT_EQ(keyloft::decode_base64("TVRoZA=="), (std::vector<std::uint8_t>{'M', 'T', 'h', 'd'}));
  EXPECT_EQ(keyloft::decode_base64("TVRoZA"), (std::vector<std::uint8_t>{'M', 'T', 'h', 'd'}));
  EXPECT_EQ(keyloft::decode_base64("T"), std::nullopt);
  EXPECT_EQ(keyloft::decode_base64("@@@@"), std::nullopt);
  EXPECT_EQ(keyloft::percent_decode("%2Fa%20b"), "/a b");
  EXPECT_EQ(keyloft::percent_decode("%ZZ"), std::nullopt);
  EXPECT_EQ(keyloft::percent_decode("a%2"), std::nullopt);
}
