#pragma once
// The sound and MIDI modules use the program's one result type.

#include "lib/result.hpp"

namespace keyloft::audio {

using keyloft::Err;
using keyloft::Result;
// Success, or one error text.
using Status = keyloft::Result<void>;

}  // namespace keyloft::audio
