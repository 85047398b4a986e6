#pragma once
// Strict reading of the sidecar records beside saved songs: one JSON object,
// nothing but white space after it, no member twice. Members are then read
// by type; a member of another type makes the whole record unreadable.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace keyloft::library {

// A real sidecar is a few hundred bytes; anything longer is not one.
inline constexpr std::size_t kSidecarMaxBytes = 64 * 1024;

// The sidecar file's text: nullopt when it is missing, unreadable, not a
// regular file (a link, FIFO or device is never opened for reading) or
// longer than kSidecarMaxBytes.
std::optional<std::string> read_sidecar_text(const std::filesystem::path& path);

// The object, or nullopt when the text is not exactly one JSON object with
// distinct member names.
std::optional<nlohmann::json> parse_sidecar_object(std::string_view text);

// A member that is absent or null reads as nullopt; `ok` turns false when the
// member holds another type (text members) or is not a non-negative integer
// (number members: a fraction or a negative number counts as another type).
std::optional<std::string> sidecar_text(const nlohmann::json& object, const char* key, bool& ok);
std::optional<std::uint64_t> sidecar_millis(const nlohmann::json& object, const char* key, bool& ok);

// Milliseconds since the Unix epoch now (0 for a clock before the epoch).
std::uint64_t now_millis();

}  // namespace keyloft::library
