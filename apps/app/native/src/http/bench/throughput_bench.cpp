// Download throughput of the HTTP layer on a 200 MB loopback file, with
// `curl -o` of the same file in the same run as the baseline.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/client.hpp"
#include "http/tests/loopback_server.hpp"
#include "test-support/await_sync.hpp"

namespace {

// 200 MiB, the transfer size every iteration must reach.
constexpr std::size_t kSize = 200u << 20;

// The file is written here once; the server sends it in 1 MiB writes.
keyloft::http::testing::LoopbackServer& server() {
  // The file is named after the process id and filled with 200 copies of one 1 MiB block.
  static const std::filesystem::path file = [] {
    auto path = std::filesystem::temp_directory_path() / ("keyloft-bench-" + std::to_string(::getpid()) + ".bin");
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (std::size_t n = 0; n < kSize; n += block.size()) out << block;
    return path;
  }();
  // The server and file are made on first use and kept for the whole run, so both benchmarks read
  // the same file.
  static keyloft::http::testing::LoopbackServer s(R"({"routes": {"/big": {"body_file": ")" + file.string() +
                                                  R"(", "chunk": 1048576}}})");
  return s;
}

void HttpLayer(benchmark::State& state) {
  const std::string url = server().url("/big");
  for (auto _ : state) {
    std::size_t received = 0;
    auto got = keyloft::testing::await_sync([&] {
      return keyloft::http::default_client().fetch(
          {url, "keyloft/0.1 (bench)", std::chrono::minutes(5), nullptr, std::nullopt}, nullptr,
          [&](std::span<const std::uint8_t> c) {
            received += c.size();
            return true;
          });
    });
    // An error, an incomplete outcome or a short count marks the run as failed.
    if (!got || !got->complete() || received != kSize) state.SkipWithError("download failed");
  }
  // Throughput comes from iterations × kSize.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(HttpLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BaselineCurlTool(benchmark::State& state) {
  // The URL is single-quoted for the shell and curl writes the body to /dev/null, so only the
  // transfer is timed.
  const std::string command = "curl -s -o /dev/null '" + server().url("/big") + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BaselineCurlTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
