#pragma once
// Brotli helpers shared by the asset-table generator and the shell that serves the table.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keyloft::shell {

// Compresses `input` in one go. Throws std::runtime_error when the encoder fails.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> input, int quality);

// Decompresses a stream whose unpacked size is known; nullopt when the data is
// corrupt or does not unpack to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input, std::size_t size);

}  // namespace keyloft::shell
