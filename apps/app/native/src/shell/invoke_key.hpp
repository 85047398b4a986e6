#pragma once
// The per-run invoke key every page call must present.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keyloft::shell {

// Z85 (ZeroMQ base-85): each 4 bytes, big-endian, become 5 characters.
// The input length must be a multiple of 4 (std::invalid_argument otherwise).
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from getrandom(2), or /dev/urandom where that call is missing.
// Throws std::system_error with the random source's error when neither gives them.
std::array<std::uint8_t, 16> random_key_bytes();

// A fresh 20-character key.
std::string make_invoke_key();

// Constant-time comparison (for equal lengths) of the presented key with ours.
bool invoke_key_matches(std::string_view ours, std::string_view presented);

}  // namespace keyloft::shell
