#pragma once
// The sound and MIDI modules use the program's one result type.

#include "lib/result.hpp"

namespace keyloft::audio {

using keyloft::Err;
using keyloft::Result;
using keyloft::Status;

}  // namespace keyloft::audio
