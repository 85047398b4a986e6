#pragma once
// Internet Archive advanced search for items whose format is MIDI: one GET
// of "/advancedsearch.php", the hits answered as the service sent them with
// the paging numbers. Awaited from its command task.
//
// Error texts: "Enter a search query", "Internet Archive HTTP {}",
// "Internet Archive returned invalid JSON" (with " (nested too deeply)" past
// the depth bound), and http::get_whole's with the service name "Internet
// Archive" (among them "Internet Archive answer too large (over 8 MB)").

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft::archive {

inline constexpr std::string_view kUserAgent = "keyloft/0.1 (desktop; Internet Archive MIDI search)";
inline constexpr std::chrono::milliseconds kTimeout{20'000};
// Fifty hits of three short fields come to some kilobytes; a body past this
// is refused as it arrives.
inline constexpr std::uint64_t kMaxAnswerBytes = 8'000'000;

struct SearchResponse {
  nlohmann::ordered_json docs = nlohmann::ordered_json::array();  // as the service sent them
  std::optional<std::uint64_t> num_found;
  std::uint32_t page = 0;   // as requested (0-based)
  std::uint32_t rows = 50;  // effective, 1..50
};

// `base`: scheme and host of the Internet Archive.
asio::awaitable<Result<SearchResponse>> search(http::Client& client, std::string base, std::string q,
                                               std::optional<std::uint32_t> page, std::optional<std::uint32_t> rows,
                                               std::chrono::milliseconds timeout = kTimeout);

nlohmann::ordered_json to_json(const SearchResponse& response);

namespace commands {
// q, page?, rows? -> {docs, numFound, page, rows}
asio::awaitable<shell::Answer> archive_search(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

inline constexpr std::string_view kPermission = "allow-archive";

inline constexpr std::array kCommands{
    as_task("archive_search", commands::archive_search, kPermission),
};

}  // namespace keyloft::archive
