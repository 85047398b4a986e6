/*
 * Checks that keyloft::saturating_add returns the exact sum until it would pass the uint64_t
 * maximum, and the maximum from then on, with the arguments in both orders.
 */
#include "lib/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using keyloft::saturating_add;

TEST(SaturatingAdd, AddsUntilTheTopAndStaysThere) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t a, b, sum;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{3, 4, 7}, Case{kMax - 1, 1, kMax}, Case{kMax - 1, 2, kMax},
                        Case{1, kMax, kMax}, Case{kMax, kMax, kMax}}) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
  }
}
