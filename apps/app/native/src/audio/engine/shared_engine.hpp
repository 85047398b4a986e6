#pragma once
// The one synthesizer of the process and the lock that the sound worker and
// the output callback share.

#include <memory>
#include <mutex>

#include "audio/engine/engine.hpp"

namespace keyloft::audio {

struct SharedEngine {
  std::mutex lock;
  AudioEngine engine;
};

}  // namespace keyloft::audio
