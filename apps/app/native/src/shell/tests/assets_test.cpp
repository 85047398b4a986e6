/*
 * Checks the asset table built from the KEYLOFT_ASSET_FIXTURE folder and the Brotli codec behind
 * it. Every regular file of the folder must load back byte for byte. The table must hold exactly
 * those files and find them only by their exact path. Entries are stored compressed, and the MIME
 * type is picked from the extension. The codec must round-trip data of several sizes and refuse a
 * wrong expected size or a damaged stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/brotli_codec.hpp"

namespace keyloft::shell {
// The table the asset tests read. The first test shows that it mirrors the fixture folder.
const AssetTable& test_assets();
}

namespace {

namespace fs = std::filesystem;
using keyloft::shell::AssetTable;

// Reads the whole file in binary mode, so newlines and bytes above 127 come back unchanged. A file
// that fails to open yields an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetTable, EveryFileOfTheFolderIsServedByteForByte) {
  const fs::path root = KEYLOFT_ASSET_FIXTURE;
  const AssetTable& table = keyloft::shell::test_assets();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Builds the lookup key as a leading slash plus the relative path with forward slashes. For
    // example, root/sub/data.json becomes "/sub/data.json".
    const std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    const auto served = keyloft::shell::load_asset(table, path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(*served, read_file(entry.path())) << path;
  }
  // An equal count means the table has no entries beyond the folder's files. The floor of five
  // stops an empty folder from passing trivially.
  EXPECT_EQ(table.count, files);
  EXPECT_GE(files, 5u);
}

TEST(AssetTable, LookupIsByExactPath) {
  const AssetTable& table = keyloft::shell::test_assets();
  for (const char* path : {"/index.html", "/sub/data.json", "/empty.txt", "/bin/bytes.bin"}) {
    EXPECT_NE(keyloft::shell::find_asset(table, path), nullptr) << path;
  }
  // No path is normalised. A missing leading slash, a different case, a directory name, a trailing
  // or doubled slash, "..", or a near-miss name all fail to match.
  for (const char* path : {"index.html", "/INDEX.HTML", "/sub", "/sub/", "/", "", "/index.html/", "//index.html",
                           "/sub/../index.html", "/missing.js", "/index.htm"}) {
    EXPECT_EQ(keyloft::shell::find_asset(table, path), nullptr) << path;
    EXPECT_FALSE(keyloft::shell::load_asset(table, path).has_value()) << path;
  }
}

TEST(AssetTable, EntriesAreStoredCompressed) {
  const auto* entry = keyloft::shell::find_asset(keyloft::shell::test_assets(), "/bin/bytes.bin");
  ASSERT_NE(entry, nullptr);
  // size is the unpacked length and stored_size is the packed length.
  EXPECT_EQ(entry->size, 1024u);
  EXPECT_LT(entry->stored_size, entry->size);  // four repeats of one run compress well
}

TEST(AssetTable, MimeTypeByExtension) {
  // Extensions match case-insensitively, as /FAVICON.PNG shows. A dot only in a directory name, a
  // trailing dot, or an unlisted extension such as .bin or .onnx gives application/octet-stream.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/index.html", "text/html"},
      {"/_app/immutable/entry/start.B09Z.js", "text/javascript"},
      {"/assets/ort.qy.mjs", "text/javascript"},
      {"/a/b.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/x/ort-wasm-simd-threaded.wasm", "application/wasm"},
      {"/favicon.png", "image/png"},
      {"/FAVICON.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/fonts/Inter-Regular.woff2", "font/woff2"},
      {"/fonts/Inter-LICENSE.txt", "text/plain"},
      {"/fixtures/simple.mid", "audio/midi"},
      {"/basic-pitch/group1-shard1of1.bin", "application/octet-stream"},
      {"/basic-pitch-ort/nmp.onnx", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(keyloft::shell::mime_type_for(path), type) << path;
}

TEST(Brotli, RoundTripKeepsEveryByte) {
  // A fixed seed keeps any failure reproducible. The sizes cover empty input, one byte, just under
  // 4096 bytes, and 1 MiB.
  std::mt19937 rng(7);
  for (std::size_t size : {0u, 1u, 4095u, 1u << 20}) {
    std::vector<std::uint8_t> data(size);
    // Every third byte is random and the rest form slowly rising runs of i/64, so index 130 holds
    // 2. This mixes data that is hard and easy to compress.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? rng() : i / 64);
    for (int quality : {1, 11}) {
      const auto packed = keyloft::shell::brotli_compress(data, quality);
      // The caller passes the exact expected size, and the next test shows a mismatch is refused.
      const auto unpacked = keyloft::shell::brotli_decompress(packed, data.size());
      ASSERT_TRUE(unpacked.has_value()) << size << " q" << quality;
      EXPECT_EQ(*unpacked, data) << size << " q" << quality;
    }
  }
}

TEST(Brotli, WrongSizeOrCorruptStreamIsRefused) {
  std::vector<std::uint8_t> data(5000, 'a');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<std::uint8_t>(i);
  auto packed = keyloft::shell::brotli_compress(data, 9);
  // An expected size off by one in either direction is refused, not padded or cut.
  EXPECT_FALSE(keyloft::shell::brotli_decompress(packed, data.size() - 1).has_value());
  EXPECT_FALSE(keyloft::shell::brotli_decompress(packed, data.size() + 1).has_value());
  auto truncated = packed;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(keyloft::shell::brotli_decompress(truncated, data.size()).has_value());
  // Flipping one byte can still produce a stream that decodes. The test therefore only asks that
  // it either fails or yields different bytes.
  packed[packed.size() / 2] ^= 0x5a;
  const auto damaged = keyloft::shell::brotli_decompress(packed, data.size());
  EXPECT_TRUE(!damaged.has_value() || *damaged != data);
}

}  // namespace
