#pragma once
// Making the six Transkun model files present and valid: files already
// valid are kept, the rest are fetched one after the other from the model
// repository through the HTTP client layer, each streamed to a temporary
// file of its own and renamed into place once complete and of the table's
// size (a longer body stops at that size). A body that
// starts like an HTML page or a Git LFS pointer is refused within its first
// 64 bytes. Progress (done / kTranskunTotalBytes, never above 1, never
// backwards) goes to a sink.
//
// Threads: a task coroutine on the async run-time; the file writes and the
// progress calls happen on the HTTP client's transfer thread while a body
// arrives (one call at a time), the rest in the task.
//
// Errors: "youtube:failed" (folder, partial file or rename), and
// "youtube:amt_engine" (request failed or timed out, status not 2xx, HTML or
// LFS pointer content, wrong length, renamed file invalid).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "lib/result.hpp"

namespace keyloft::amt_engine_cache {

inline constexpr std::string_view kProgressEvent = "amt-engine-progress";
inline constexpr std::string_view kUserAgent = "keyloft/0.1 (AMT Transkun cache)";

#ifndef KEYLOFT_TRANSKUN_MODEL_BASE_URL
#define KEYLOFT_TRANSKUN_MODEL_BASE_URL "https://huggingface.co/keyloft/transkun-onnx/resolve/main"
#endif
// The repository the files come from (a build setting; the path ends in
// "/transkun-onnx/resolve/main").
inline constexpr std::string_view kTranskunModelBaseUrl = KEYLOFT_TRANSKUN_MODEL_BASE_URL;

struct EnsureOptions {
  std::string base_url{kTranskunModelBaseUrl};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(600)};  // each file, body included
};

// Receives AmtEngineProgress payloads {"progress": fraction}.
using ProgressSink = std::function<void(const nlohmann::ordered_json& payload)>;

// {"progress": min(1, done / total)}; none when total is 0.
std::optional<nlohmann::ordered_json> progress_payload(std::uint64_t done, std::uint64_t total);

// TranskunEnsureResult {dir, alreadyCached, downloaded}.
// (Arguments by value: a coroutine outlives the caller's temporaries.)
asio::awaitable<Result<nlohmann::ordered_json>> ensure_transkun(http::Client& client, ProgressSink progress,
                                                                EnsureOptions options = {});

}  // namespace keyloft::amt_engine_cache
