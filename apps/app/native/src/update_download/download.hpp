#pragma once
// Downloading the chosen update file into "updates" under the application
// cache directory: streamed to a temporary file of its own (two downloads of
// one name never share one) while its SHA-256 is computed over the same
// chunks, then renamed onto "<fileName>" only when the digest matches, so no
// unverified file is ever offered. The body stops at bytesHint when given,
// else at kMaxUpdateBytes ("network"). Progress after
// every chunk; a cancel flag read before the transfer, after each chunk and
// at the end. Awaited from its command task; the chunk writes run on the
// HTTP client's transfer thread.
//
// Error texts (codes): "cancelled", "hash", "bad_name", "network",
// "write:" followed by the system's error text.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "http/client.hpp"
#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft {

// Set by cancel_download_pending_update; the update download clears it when
// it starts and reads it while it runs. Sequentially consistent, false at
// process start.
extern std::atomic<bool> update_download_cancel_flag;

// Asks the running update download to stop (stores true into the flag).
void cancel_download_pending_update();

}  // namespace keyloft

namespace keyloft::update {

inline constexpr std::string_view kUserAgent = "keyloft/0.1 (update download)";
inline constexpr std::chrono::milliseconds kTimeout{600'000};
inline constexpr std::string_view kProgressEvent = "update-download-progress";
// Far above any build of the application; a body without a declared size
// and without a hint stops here.
inline constexpr std::uint64_t kMaxUpdateBytes = 2'000'000'000;

struct DownloadRequest {
  std::string url;
  std::string sha256;     // 64 hex digits, any case, blanks around allowed
  std::string file_name;  // ASCII letters, digits, "-", "." and "_"; no ".."
  std::optional<std::uint64_t> bytes_hint;
};

// Called with the bytes written so far and the expected total when known.
using ProgressSink = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The finished file's absolute path.
asio::awaitable<Result<std::string>> download_pending_update(http::Client& client, std::atomic<bool>& cancel,
                                                             DownloadRequest request, ProgressSink progress,
                                                             std::chrono::milliseconds timeout = kTimeout);

// {bytesReceived, bytesTotal, fraction}: fraction min(1, received/total) when a total above 0 is known.
nlohmann::ordered_json progress_payload(std::uint64_t received, std::optional<std::uint64_t> total);

bool valid_update_file_name(std::string_view name);

namespace commands {
// url, sha256, fileName, bytesHint? -> the finished file's path; emits "update-download-progress".
asio::awaitable<shell::Answer> download_pending_update(const CommandArgs& args, shell::AppHandle& app);
// No arguments (any body is ignored); answers null at once.
shell::Answer cancel_download_pending_update(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

inline constexpr std::string_view kPermission = "allow-update-download";

inline constexpr std::array kCommands{
    as_task("download_pending_update", commands::download_pending_update, kPermission),
    answered_in_place("cancel_download_pending_update", commands::cancel_download_pending_update, kPermission),
};

}  // namespace keyloft::update
