#pragma once
// A scripted http::Client for feature tests that need no server: each URL
// answers what the test set (a build error, a failure before the head, or a
// head and body chunks, optionally broken after them). Unknown URLs fail
// with a connect failure. The requests are recorded.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace keyloft::http::testing {

class FakeClient final : public Client {
 public:
  struct Script {
    std::optional<std::string> build_error;
    std::optional<Failure> before_head;
    Head head{200, std::nullopt};
    std::vector<std::string> chunks;
    std::optional<Failure> after_body;
  };

  void answer(const std::string& url, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[url] = std::move(script);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  asio::awaitable<Result<Outcome>> fetch(Request request, HeadSink on_head, BodySink on_body) override {
    Script script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto it = scripts_.find(request.url);
      if (it == scripts_.end()) {
        script.before_head = Failure{FailureKind::Connect, "Couldn't connect to server"};
      } else {
        script = it->second;
      }
    }
    if (script.build_error) co_return Err{*script.build_error};
    Outcome outcome;
    if (script.before_head) {
      outcome.failure = script.before_head;
      co_return outcome;
    }
    outcome.head = script.head;
    if (on_head && !on_head(script.head)) {
      outcome.stopped = true;
      co_return outcome;
    }
    for (const auto& chunk : script.chunks) {
      if (request.cancel != nullptr && request.cancel->load()) {
        outcome.stopped = true;
        co_return outcome;
      }
      if (on_body && !on_body({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()})) {
        outcome.stopped = true;
        co_return outcome;
      }
    }
    outcome.failure = script.after_body;
    co_return outcome;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<Request> requests_;
};

}  // namespace keyloft::http::testing
