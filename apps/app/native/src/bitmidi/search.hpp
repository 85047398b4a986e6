#pragma once
// BitMidi search: one GET of "/api/midi/search", the hits answered as the
// service sent them with the paging numbers. Awaited from its command task.
//
// Error texts: "Enter a search query", "BitMidi is temporarily unavailable"
// (a failing status with the site's maintenance or an HTML page), "BitMidi
// HTTP {}", "BitMidi returned invalid JSON", the service's own error
// message (or "BitMidi API error"), and catalog_get's with the service name
// "BitMidi".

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

namespace keyloft::bitmidi {

inline constexpr std::string_view kUserAgent = "keyloft/0.1 (desktop; BitMidi read-only search)";
inline constexpr std::chrono::milliseconds kTimeout{15'000};
// Fifty hits come to some tens of kilobytes; a body past this is refused as
// it arrives.
inline constexpr std::uint64_t kMaxAnswerBytes = 8'000'000;

struct SearchResponse {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();  // as the service sent them
  std::optional<std::uint64_t> total;
  std::uint32_t page = 0;        // as requested (0-based)
  std::uint32_t page_size = 50;  // effective, 1..50
  std::optional<std::uint64_t> page_total;
};

// `base`: scheme and host of BitMidi.
asio::awaitable<Result<SearchResponse>> search(http::Client& client, std::string base, std::string q,
                                               std::optional<std::uint32_t> page,
                                               std::optional<std::uint32_t> page_size,
                                               std::chrono::milliseconds timeout = kTimeout);

nlohmann::ordered_json to_json(const SearchResponse& response);

namespace commands {
// q, page?, pageSize? -> {results, total, page, pageSize, pageTotal}
asio::awaitable<shell::Answer> bitmidi_search(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

inline constexpr std::string_view kPermission = "allow-bitmidi";

inline constexpr std::array kCommands{
    as_task("bitmidi_search", commands::bitmidi_search, kPermission),
};

}  // namespace keyloft::bitmidi
