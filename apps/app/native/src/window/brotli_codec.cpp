#include "window/brotli_codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <stdexcept>

namespace keyloft::shell {

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> input, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()));
  if (out.empty()) out.resize(input.size() + 1024);  // size overflow: fall back to a generous bound
  std::size_t out_size = out.size();
  // A 16 MiB window lets large files (the wasm run-time) reuse distant matches.
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, input.size(), input.data(),
                             &out_size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input, std::size_t size) {
  // One spare byte tells "exactly size" apart from "more than size".
  std::vector<std::uint8_t> out(size + 1);
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(input.size(), input.data(), &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace keyloft::shell
