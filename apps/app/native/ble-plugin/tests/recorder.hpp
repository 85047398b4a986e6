#pragma once
// A page channel for tests: records what the plug-in sends, can be closed
// like a reloaded page, and waits (bounded) for a number of messages.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "handler.hpp"

namespace keyloft::ble::testing {

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  static std::shared_ptr<Recorder> make() { return std::make_shared<Recorder>(); }

  Channel channel() {
    return [self = shared_from_this()](const nlohmann::ordered_json& v) {
      std::lock_guard lock(self->mutex_);
      if (self->closed_) return false;
      self->values_.push_back(v);
      self->cv_.notify_all();
      return true;
    };
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return values_.size() >= n; });
  }
  std::vector<nlohmann::ordered_json> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::ordered_json> values_;
  bool closed_ = false;
};

}  // namespace keyloft::ble::testing
