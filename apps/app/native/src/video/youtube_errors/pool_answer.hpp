#pragma once
// The answer of a video or model-cache command whose work runs on the
// blocking pool: the work's value, its error text, or "youtube:failed" when
// the pool work could not be joined (it threw).

#include <utility>

#include <asio/awaitable.hpp>

#include "lib/runtime.hpp"
#include "shell/invoke.hpp"
#include "video/youtube_errors/reasons.hpp"

namespace keyloft::youtube_errors {

// F returns Result<nlohmann::ordered_json>.
template <class F>
asio::awaitable<shell::Answer> answer_from_pool(F work) {
  try {
    auto result = co_await runtime().run_blocking(std::move(work));
    co_return result ? shell::Answer::success(std::move(*result)) : shell::Answer::failure(result.error());
  } catch (...) {
    co_return shell::Answer::failure(std::string(kFailed));
  }
}

}  // namespace keyloft::youtube_errors
