#pragma once
// The transcription-model cache commands and their rows (kCommands).
// Ensure does its downloads and file work in its own task (the HTTP layer
// holds no worker while a transfer runs); read, status and delete use the
// blocking pool.

#include <array>
#include <string>
#include <string_view>

#include "video/amt_engine_cache/download.hpp"
#include "video/amt_engine_cache/model_files.hpp"
#include "http/client.hpp"
#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "video/youtube_errors/pool_answer.hpp"

namespace keyloft::amt_engine_cache::commands {

using youtube_errors::answer_from_pool;

// No arguments; emits "amt-engine-progress" while it runs.
inline asio::awaitable<shell::Answer> ensure(const CommandArgs&, shell::AppHandle& app) {
  // (Named locals: GCC 12 destroys temporaries inside a co_await expression twice.)
  ProgressSink progress = [&app](const nlohmann::ordered_json& payload) {
    app.emit(std::string(kProgressEvent), payload);
  };
  EnsureOptions options;
  auto result = co_await ensure_transkun(http::default_client(), std::move(progress), std::move(options));
  co_return result ? shell::Answer::success(std::move(*result)) : shell::Answer::failure(result.error());
}

// `name`: text, one of the table's file names.
inline asio::awaitable<shell::Answer> read_file(const CommandArgs& args, shell::AppHandle&) {
  return answer_from_pool([name = args.text("name")] { return read_transkun_file(name); });
}

inline asio::awaitable<shell::Answer> status(const CommandArgs&, shell::AppHandle&) {
  co_return co_await answer_from_pool([] { return transkun_status(); });
}

inline asio::awaitable<shell::Answer> remove(const CommandArgs&, shell::AppHandle&) {
  co_return co_await answer_from_pool([] { return delete_transkun(); });
}

}  // namespace keyloft::amt_engine_cache::commands

namespace keyloft::amt_engine_cache {

inline constexpr std::string_view kPermission = "allow-amt-engine-cache";

inline constexpr std::array kCommands{
    as_task("amt_engine_ensure_transkun", commands::ensure, kPermission),
    as_task("amt_engine_read_transkun_file", commands::read_file, kPermission),
    as_task("amt_engine_transkun_status", commands::status, kPermission),
    as_task("amt_engine_delete_transkun", commands::remove, kPermission),
};

}  // namespace keyloft::amt_engine_cache
