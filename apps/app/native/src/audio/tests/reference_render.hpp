#pragma once
// A plain, frame-by-frame rendering of the synthesizer with every sine taken in
// double precision; the fast renderer is checked against it.

#include <cstddef>

#include "audio/engine/engine.hpp"

namespace keyloft::audio::testing {

void reference_render(AudioEngine& engine, float* out, std::size_t len, std::size_t channels);

}  // namespace keyloft::audio::testing
