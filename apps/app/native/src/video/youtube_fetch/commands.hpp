#pragma once
// The video search and audio fetch commands and their rows (kCommands):
// arguments first, then the engine call on the blocking pool.

#include <array>
#include <string>
#include <string_view>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "video/youtube_errors/pool_answer.hpp"
#include "video/youtube_fetch/fetch.hpp"
#include "video/youtube_fetch/search.hpp"

namespace keyloft::youtube_fetch::commands {

// `query`: text, `limit`: u32 or null.
inline asio::awaitable<shell::Answer> search(const CommandArgs& args, shell::AppHandle&) {
  return youtube_errors::answer_from_pool(
      [query = args.text("query"), limit = args.u32_or_null("limit")] { return youtube_search(query, limit); });
}

// `url`: text, `videoId`: text; emits "youtube-fetch-progress" while it runs.
inline asio::awaitable<shell::Answer> fetch_audio(const CommandArgs& args, shell::AppHandle& app) {
  return youtube_errors::answer_from_pool([&app, url = args.text("url"), video_id = args.text("videoId")] {
    return youtube_fetch_audio(url, video_id, [&app](const nlohmann::ordered_json& payload) {
      app.emit(std::string(kFetchProgressEvent), payload);
    });
  });
}

}  // namespace keyloft::youtube_fetch::commands

namespace keyloft::youtube_fetch {

inline constexpr std::string_view kPermission = "allow-youtube-fetch";

inline constexpr std::array kCommands{
    as_task("youtube_search", commands::search, kPermission),
    as_task("youtube_fetch_audio", commands::fetch_audio, kPermission),
};

}  // namespace keyloft::youtube_fetch
