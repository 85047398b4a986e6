#pragma once
// The MIDI ports' error texts, each followed by the port id or the reason.

#include <string_view>

namespace keyloft::midi::errors {

inline constexpr std::string_view kInputNotFound = "MIDI input port not found: ";
inline constexpr std::string_view kInputConnectFailed = "MIDI input connect failed: ";
inline constexpr std::string_view kOutputNotFound = "MIDI output port not found: ";
inline constexpr std::string_view kOutputConnectFailed = "MIDI output connect failed: ";
inline constexpr std::string_view kSendFailed = "MIDI send failed: ";

}  // namespace keyloft::midi::errors
