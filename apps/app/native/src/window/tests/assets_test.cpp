/*
 * Checks the packed asset table against the fixture folder it was built from. It also covers
 * request-path decoding, MIME types by extension, the Brotli round trip, and the asset packer run
 * as a child process. The table comes from test_assets(): find_asset gives an entry or null, and
 * load_asset gives the unpacked bytes or nothing. The packer tests fork and exec the packer with
 * an input folder, an output source, a blob cache folder and a function name, then read back the
 * .br blobs it left. Each packer test clears a temporary folder named with the process id first
 * and removes it after a passing run.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "window/assets.hpp"
#include "window/brotli_codec.hpp"

namespace keyloft::shell {
// The table the tests read; the first test proves it holds exactly the files of
// KEYLOFT_ASSET_FIXTURE.
const AssetTable& test_assets();
}

namespace {

namespace fs = std::filesystem;
using keyloft::shell::AssetTable;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, because
// the iterator over a failed stream is at its end at once.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each regular file found under the root is looked up as "/" plus its path relative to the root
// with forward slashes, so root/sub/data.json becomes /sub/data.json. Its served bytes must equal
// the file's.
TEST(AssetTable, EveryFileOfTheFolderIsServedByteForByte) {
  const fs::path root = KEYLOFT_ASSET_FIXTURE;
  const AssetTable& table = keyloft::shell::test_assets();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders name no asset (as "/sub" shows in the next test), so only regular files are counted
    // and looked up.
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string path = "/";
    path += fs::relative(entry.path(), root).generic_string();
    const auto served = keyloft::shell::load_asset(table, path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(*served, read_file(entry.path())) << path;
  }
  // An equal count shows the table holds no entry beyond the folder's files, and the floor of five
  // keeps an empty or wrong folder from passing.
  EXPECT_EQ(table.count, files);
  EXPECT_GE(files, 5u);
}

// Lookup is literal: no leading slash is added, no case folded, no trailing or doubled slash
// trimmed and no dot segment resolved. Each miss must also give no bytes from load_asset.
TEST(AssetTable, LookupIsByExactPath) {
  const AssetTable& table = keyloft::shell::test_assets();
  for (const char* path : {"/index.html", "/sub/data.json", "/empty.txt", "/bin/bytes.bin"}) {
    EXPECT_NE(keyloft::shell::find_asset(table, path), nullptr) << path;
  }
  for (const char* path : {"index.html", "/INDEX.HTML", "/sub", "/sub/", "/", "", "/index.html/", "//index.html",
                           "/sub/../index.html", "/missing.js", "/index.htm"}) {
    EXPECT_EQ(keyloft::shell::find_asset(table, path), nullptr) << path;
    EXPECT_FALSE(keyloft::shell::load_asset(table, path).has_value()) << path;
  }
}

// A path whose escapes cannot be decoded names no asset; it must not fall
// back to the start page.
TEST(AssetTable, RequestPathsDecodeOrNameNothing) {
  // Empty, null and bare-root requests all map to /index.html, and escapes decode to raw bytes, so
  // %C3%A9 becomes the two UTF-8 bytes of é. An escape that decodes to a zero byte, has a non-hex
  // digit, or has fewer than two digits (as in "/trailing%" and "/%4") gives nullopt.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"/", "/index.html"},        {"", "/index.html"},
      {nullptr, "/index.html"},    {"/sub/data.json", "/sub/data.json"},
      {"/a%20b.txt", "/a b.txt"},  {"/%C3%A9.mid", "/\xC3\xA9.mid"},
      {"/nope%00", std::nullopt},  {"/%zz", std::nullopt},
      {"/x%00.png", std::nullopt}, {"/trailing%", std::nullopt},
      {"/%4", std::nullopt},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(keyloft::shell::asset_path_for(request), expected) << (request ? request : "(null)");
  }
}

// size is the file's unpacked length and stored_size its packed length, so a smaller stored_size
// proves the entry is kept compressed.
TEST(AssetTable, EntriesAreStoredCompressed) {
  const auto* entry = keyloft::shell::find_asset(keyloft::shell::test_assets(), "/bin/bytes.bin");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->size, 1024u);
  EXPECT_LT(entry->stored_size, entry->size);  // four repeats of one run compress well
}

TEST(AssetTable, MimeTypeByExtension) {
  // The cases expect the type to follow the final segment's extension without regard to case
  // (FAVICON.PNG). A dot only in a folder name, a trailing dot, no dot, or an extension not listed
  // (.bin, .onnx) gives application/octet-stream.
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

// Sizes cover empty, one byte, one under 4096, and 1 MiB (1u << 20 = 1048576). Each is packed at a
// low quality and at 11, the highest Brotli offers, and must unpack to the same bytes.
TEST(Brotli, RoundTripKeepsEveryByte) {
  // A fixed seed makes every run produce the same data, so a failure repeats.
  std::mt19937 rng(7);
  for (std::size_t size : {0u, 1u, 4095u, 1u << 20}) {
    std::vector<std::uint8_t> data(size);
    // Every third byte is random and the others climb slowly (i / 64), so the data is neither pure
    // noise nor one long run.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? rng() : i / 64);
    for (int quality : {1, 11}) {
      const auto packed = keyloft::shell::brotli_compress(data, quality);
      const auto unpacked = keyloft::shell::brotli_decompress(packed, data.size());
      ASSERT_TRUE(unpacked.has_value()) << size << " q" << quality;
      EXPECT_EQ(*unpacked, data) << size << " q" << quality;
    }
  }
}

// brotli_decompress is given the expected size and must refuse a size one short or one long, as
// well as a stream cut in half.
TEST(Brotli, WrongSizeOrCorruptStreamIsRefused) {
  std::vector<std::uint8_t> data(5000, 'a');
  // Every seventh byte breaks the run of 'a', so the packed stream is more than a trivial repeat.
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<std::uint8_t>(i);
  auto packed = keyloft::shell::brotli_compress(data, 9);
  EXPECT_FALSE(keyloft::shell::brotli_decompress(packed, data.size() - 1).has_value());
  EXPECT_FALSE(keyloft::shell::brotli_decompress(packed, data.size() + 1).has_value());
  auto truncated = packed;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(keyloft::shell::brotli_decompress(truncated, data.size()).has_value());
  // Flipping bits in the middle byte may either fail the decode or yield other bytes; both are
  // accepted, and only getting the original data back fails the test.
  packed[packed.size() / 2] ^= 0x5a;
  const auto damaged = keyloft::shell::brotli_decompress(packed, data.size());
  EXPECT_TRUE(!damaged.has_value() || *damaged != data);
}

// Runs the asset packer on `input`; `max_file_bytes` caps what it may write
// (RLIMIT_FSIZE, its signal ignored so writes fail as on a full disk).
int run_assetgen(const fs::path& input, const fs::path& out_dir, std::optional<rlim_t> max_file_bytes = std::nullopt) {
  const std::string output = (out_dir / "table.cpp").string();
  const std::string blobs = (out_dir / "blobs").string();
  // The limit is set in the child between fork and exec, so only the packer is bound by it, and it
  // carries over the exec. If the exec fails, the child exits with 127, which callers see as a
  // failed run.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (max_file_bytes) {
      // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
      // process, so the packer meets an ordinary write error.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*max_file_bytes, *max_file_bytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execl(KEYLOFT_ASSETGEN, KEYLOFT_ASSETGEN, "--input", input.c_str(), "--output", output.c_str(), "--blobs",
            blobs.c_str(), "--function", "t", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which both callers treat as failure, as they do any
  // nonzero code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A blob cut short by a failed write must not stay in the cache, where every
// later build would take it for the file's packed form.
TEST(AssetGen, AFailedBlobWriteIsNotCached) {
  const fs::path root = fs::temp_directory_path() / ("kl-assetgen-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  // 500 random bytes, so the single blob decodes to content that can be checked exactly.
  std::vector<std::uint8_t> data(500);
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::ofstream(root / "in" / "a.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

  // A limit of 0 lets not even one byte be written.
  EXPECT_NE(run_assetgen(root / "in", root, 0), 0);  // nothing can be written: the run fails
  ASSERT_EQ(run_assetgen(root / "in", root), 0);     // room again: the rebuild succeeds
  std::size_t blobs = 0;
  // Only .br files are counted; files with other extensions in the cache folder are skipped.
  for (const auto& entry : fs::directory_iterator(root / "blobs")) {
    if (entry.path().extension() != ".br") continue;
    ++blobs;
    // A partial blob kept from the failed run would fail to decode here, or decode to other bytes.
    const auto unpacked = keyloft::shell::brotli_decompress(read_file(entry.path()), data.size());
    ASSERT_TRUE(unpacked.has_value()) << entry.path() << " is " << fs::file_size(entry.path()) << " bytes";
    EXPECT_EQ(*unpacked, data);
  }
  // One input file must yield exactly one blob after the rebuild.
  EXPECT_EQ(blobs, 1u);
  fs::remove_all(root);
}

// Files with equal content share a blob; packing them at the same time on
// several threads must not trip over one another's temporary file.
TEST(AssetGen, FilesWithEqualContentPackTogether) {
  // 300 files with the same 20000 random letters all map to one shared blob, which gives many
  // chances for concurrent packers to meet.
  const fs::path root = fs::temp_directory_path() / ("kl-assetgen-equal-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  std::string text(20000, ' ');
  std::mt19937 rng(5);
  for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
  for (int i = 0; i < 300; ++i) {
    fs::path file = root / "in" / "f";
    file += std::to_string(i) + ".txt";
    std::ofstream(file) << text;
  }
  for (int round = 0; round < 10; ++round) {
    // Deleting the blob folder before each of the ten rounds forces every round to pack afresh
    // instead of reusing the cache.
    fs::remove_all(root / "blobs");
    ASSERT_EQ(run_assetgen(root / "in", root), 0) << "round " << round;
  }
  fs::remove_all(root);
}

}  // namespace
