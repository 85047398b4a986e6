#pragma once
// The sound output's error texts (each followed by the reason where one is
// given). The pages show them as they are; tests/native-error-texts lists them.

#include <string_view>

namespace keyloft::audio::errors {

inline constexpr std::string_view kListDevicesFailed = "Failed to list output devices: ";
inline constexpr std::string_view kDefaultConfigFailed = "Failed to get default output config: ";
inline constexpr std::string_view kUnsupportedFormat = "Unsupported sample format: ";
inline constexpr std::string_view kBuildStreamFailed = "Failed to build output stream: ";
inline constexpr std::string_view kStartStreamFailed = "Failed to start output stream: ";
inline constexpr std::string_view kFatalStart = "The audio library failed fatally while starting the stream";

}  // namespace keyloft::audio::errors
