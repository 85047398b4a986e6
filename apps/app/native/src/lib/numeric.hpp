#pragma once
// Small arithmetic helpers shared by the modules that count bytes. Pure
// functions; any thread.

#include <cstdint>
#include <limits>

namespace keyloft {

// a + b, or 2^64-1 when the sum does not fit: byte counts of caches and
// downloads stop at the top instead of wrapping to a small number.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace keyloft
