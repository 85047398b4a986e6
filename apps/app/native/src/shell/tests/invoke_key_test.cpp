/*
 * Tests the Z85 encoder and the invoke key built from it. The encoder must reproduce reference
 * output and refuse input that is not whole four-byte groups. make_invoke_key must give 20
 * characters from the Z85 alphabet, different on each call. invoke_key_matches must accept only an
 * exact, non-empty match.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "shell/invoke_key.hpp"

namespace {

using keyloft::shell::invoke_key_matches;
using keyloft::shell::z85_encode;

TEST(Z85, ReferenceVectors) {
  // Each four bytes become five characters, so these eight bytes give ten.
  const std::vector<std::uint8_t> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}), "%nSc0");
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{}), "");
}

TEST(Z85, InputMustBeWholeGroups) {
  // Lengths that are not a multiple of four throw, with no padding.
  EXPECT_THROW(z85_encode(std::vector<std::uint8_t>{1, 2, 3}), std::invalid_argument);
  EXPECT_THROW(z85_encode(std::vector<std::uint8_t>{1, 2, 3, 4, 5}), std::invalid_argument);
}

TEST(InvokeKey, TwentyCharactersOfTheAlphabetAndNewEachTime) {
  // The 85-character Z85 alphabet every key character must come from.
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  // Fifty keys must all differ: any repeat shrinks the set below 50.
  for (int i = 0; i < 50; ++i) {
    const std::string key = keyloft::shell::make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    for (char c : key) EXPECT_NE(alphabet.find(c), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(InvokeKey, OnlyTheExactKeyMatches) {
  const std::string ours = "HelloWorldHelloWorld";
  EXPECT_TRUE(invoke_key_matches(ours, "HelloWorldHelloWorld"));
  // Case, one changed character, a shorter or longer key, trailing space and empty input are all
  // refused.
  for (const char* other : {"HelloWorldHelloWorlD", "helloWorldHelloWorld", "HelloWorldHelloWorl",
                            "HelloWorldHelloWorld ", "", "HelloWorld"}) {
    EXPECT_FALSE(invoke_key_matches(ours, other)) << other;
  }
  // Two empty keys are still refused.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

}  // namespace
