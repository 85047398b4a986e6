#pragma once
// Test support: measuring rendered sound.

#include <cmath>
#include <vector>

namespace keyloft::audio::testing {

// Power of `freq` in `x` (Goertzel).
inline double goertzel(const std::vector<float>& x, double freq, double rate) {
  const double w = 2.0 * M_PI * freq / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

}  // namespace keyloft::audio::testing
