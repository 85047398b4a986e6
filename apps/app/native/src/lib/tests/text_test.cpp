#include "lib/text.hpp"

#include <gtest/gtest.h>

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
