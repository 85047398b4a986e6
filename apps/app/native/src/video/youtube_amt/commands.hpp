/*
 * Each command reads its arguments here on the coroutine and copies them into a closure.
 * answer_from_pool runs that closure on the blocking pool and turns the video cache call's result
 * into the command's answer. kCommands binds the five command names to these handlers, all under
 * the single permission allow-youtube-amt.
 */
#pragma once
// The per-video cache commands and their rows (kCommands): arguments first,
// then the cache operation on the blocking pool.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "video/youtube_amt/video_cache.hpp"
#include "video/youtube_errors/pool_answer.hpp"

namespace keyloft::youtube_amt::commands {

using youtube_errors::answer_from_pool;

// The view borrows from the optional string, so that string must outlive it; in the closures below
// it is the captured title, which lives as long as the closure.
inline std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// `videoId`, `engineId`: text, `title`: text or null.
inline asio::awaitable<shell::Answer> read_midi(const CommandArgs& args, shell::AppHandle&) {
  // The arguments are captured by value, so the pooled closure keeps its own copies rather than
  // referring back to args.
  return answer_from_pool(
      [video_id = args.text("videoId"), engine_id = args.text("engineId"), title = args.text_or_null("title")] {
        return youtube_amt::read_midi(video_id, engine_id, view(title));
      });
}

// `videoId`, `engineId`, `base64`: text, `title`: text or null.
inline asio::awaitable<shell::Answer> write_midi(const CommandArgs& args, shell::AppHandle&) {
  return answer_from_pool([video_id = args.text("videoId"), engine_id = args.text("engineId"),
                           base64 = args.text("base64"), title = args.text_or_null("title")] {
    return youtube_amt::write_midi(video_id, engine_id, base64, view(title));
  });
}

// `videoId`: text.
inline asio::awaitable<shell::Answer> read_audio(const CommandArgs& args, shell::AppHandle&) {
  return answer_from_pool([video_id = args.text("videoId")] { return youtube_amt::read_audio(video_id); });
}

inline asio::awaitable<shell::Answer> cache_size(const CommandArgs&, shell::AppHandle&) {
  co_return co_await answer_from_pool([] { return youtube_amt::cache_size(); });
}

inline asio::awaitable<shell::Answer> clear_cache(const CommandArgs&, shell::AppHandle&) {
  co_return co_await answer_from_pool([] { return youtube_amt::clear_cache(); });
}

}  // namespace keyloft::youtube_amt::commands

namespace keyloft::youtube_amt {

inline constexpr std::string_view kPermission = "allow-youtube-amt";

// Every row uses the same permission, so a caller allowed one of these commands is allowed all
// five.
inline constexpr std::array kCommands{
    as_task("youtube_read_midi", commands::read_midi, kPermission),
    as_task("youtube_write_midi", commands::write_midi, kPermission),
    as_task("youtube_read_audio", commands::read_audio, kPermission),
    as_task("youtube_cache_size", commands::cache_size, kPermission),
    as_task("youtube_clear_cache", commands::clear_cache, kPermission),
};

}  // namespace keyloft::youtube_amt
