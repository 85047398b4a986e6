#pragma once
// Native-to-page delivery: events to listening pages and channel messages to
// the callbacks pages pass as command arguments.
//
// A page is identified by a page id that changes whenever the web view loads
// a new document, so listeners and channels of a reloaded or closed page are
// dropped (a send to such a channel reports "channel closed").

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"
#include "shell/main_queue.hpp"

namespace keyloft::shell {

// Calls page callback `callback` of page `page_id` with one JSON argument.
// Runs on the main thread; a page that is gone ignores it.
using PageSink =
    std::function<void(std::uint64_t page_id, std::uint32_t callback, const nlohmann::ordered_json& argument)>;

// Event listeners of all pages. Main thread only.
class EventHub {
 public:
  explicit EventHub(PageSink sink) : sink_(std::move(sink)) {}

  // Returns the event id the page uses to stop listening.
  std::uint32_t listen(std::uint64_t page_id, const std::string& event, std::uint32_t handler);
  void unlisten(std::uint64_t page_id, const std::string& event, std::uint32_t event_id);
  void emit(const std::string& event, const nlohmann::ordered_json& payload);
  void page_gone(std::uint64_t page_id);
  std::size_t listener_count() const { return listeners_.size(); }

 private:
  struct Listener {
    std::uint64_t page_id;
    std::string event;
    std::uint32_t handler;
    std::uint32_t id;
  };
  PageSink sink_;
  std::vector<Listener> listeners_;  // registration order
  std::uint32_t next_id_ = 1;
};

class ChannelHub;

// Native end of a channel a page passed as a command argument. Copyable,
// usable from any thread; messages reach the page in send order, each as
// { "index": n, "message": value } with n counting from 0.
class PageChannel {
 public:
  static constexpr const char* kClosed = "channel closed";

  // nullopt on success, else kClosed once the owning page is gone.
  std::optional<std::string> send(nlohmann::ordered_json message) const;
  bool closed() const;
  std::uint32_t id() const;

 private:
  friend class ChannelHub;
  struct State;
  explicit PageChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Registered as managed state so routers reach it through AppHandle.
class ChannelHub {
 public:
  ChannelHub(std::shared_ptr<MainQueue> queue, PageSink sink);

  PageChannel open(std::uint64_t page_id, std::uint32_t callback);
  void page_gone(std::uint64_t page_id);  // main thread

 private:
  std::shared_ptr<MainQueue> queue_;
  PageSink sink_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::vector<std::weak_ptr<PageChannel::State>>> by_page_;
  std::unordered_set<std::uint64_t> gone_;
};

// Reads a channel argument ("__CHANNEL__:<id>") of a call; nullopt when the
// value is not one or the shell keeps no channels.
std::optional<PageChannel> page_channel(AppHandle& app, const Invocation& call, const nlohmann::json& value);

}  // namespace keyloft::shell
