/*
 * Delivers native events and channel messages to pages through a PageSink. EventHub keeps a flat
 * listener list and sends each match an {event, id, payload} object. ChannelHub hands out
 * PageChannel copies that share one State. A send posts to the MainQueue under that state's lock,
 * and page_gone marks the page's channels closed, dropping messages not yet delivered.
 */
#include "shell/page_link.hpp"

#include <algorithm>
#include <charconv>

namespace keyloft::shell {

std::uint32_t EventHub::listen(std::uint64_t page_id, const std::string& event, std::uint32_t handler) {
  const std::uint32_t id = next_id_++;
  listeners_.push_back({page_id, event, handler, id});
  return id;
}

void EventHub::unlisten(std::uint64_t page_id, const std::string& event, std::uint32_t event_id) {
  // All three values must match, so an id given with the wrong event or page removes nothing.
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.page_id == page_id && l.event == event && l.id == event_id; });
}

void EventHub::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // A handler may (un)listen re-entrantly, so deliver from a snapshot.
  std::vector<Listener> targets;
  // A listener removed by an earlier handler during this emit still gets its copy, and one added
  // now waits for the next emit.
  for (const auto& l : listeners_) {
    if (l.event == event) targets.push_back(l);
  }
  for (const auto& l : targets) {
    sink_(l.page_id, l.handler, nlohmann::ordered_json{{"event", event}, {"id", l.id}, {"payload", payload}});
  }
}

void EventHub::page_gone(std::uint64_t page_id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.page_id == page_id; });
}

struct PageChannel::State {
  std::uint64_t page_id;
  std::uint32_t callback;
  std::shared_ptr<MainQueue> queue;
  PageSink sink;
  mutable std::mutex mutex;
  std::uint64_t next_index = 0;
  std::atomic<bool> closed{false};
};

std::optional<std::string> PageChannel::send(nlohmann::ordered_json message) const {
  // A moved-from channel has no state and reports closed.
  if (!state_) return std::string(kClosed);
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return std::string(kClosed);
  const std::uint64_t index = state_->next_index++;
  // Posting under the lock keeps queue order equal to index order.
  state_->queue->post([state = state_, index, message = std::move(message)] {
    // Closed is rechecked at delivery, so a message queued before page_gone is dropped.
    if (state->closed) return;
    state->sink(state->page_id, state->callback, nlohmann::ordered_json{{"index", index}, {"message", message}});
  });
  return std::nullopt;
}

bool PageChannel::closed() const { return !state_ || state_->closed; }
std::uint32_t PageChannel::id() const { return state_ ? state_->callback : 0; }

ChannelHub::ChannelHub(std::shared_ptr<MainQueue> queue, PageSink sink)
    : queue_(std::move(queue)), sink_(std::move(sink)) {}

PageChannel ChannelHub::open(std::uint64_t page_id, std::uint32_t callback) {
  auto state = std::make_shared<PageChannel::State>();
  state->page_id = page_id;
  state->callback = callback;
  state->queue = queue_;
  state->sink = sink_;
  std::lock_guard lock(mutex_);
  if (gone_.count(page_id)) {
    state->closed = true;  // the page went away before the command read its argument
    return PageChannel(state);
  }
  auto& list = by_page_[page_id];
  // The hub holds only weak pointers, so it never keeps a channel alive. Expired entries are
  // channels whose last copy died, and pruning them stops the list growing with each open.
  std::erase_if(list, [](const auto& w) { return w.expired(); });
  list.push_back(state);
  return PageChannel(state);
}

void ChannelHub::page_gone(std::uint64_t page_id) {
  std::vector<std::weak_ptr<PageChannel::State>> gone;
  {
    std::lock_guard lock(mutex_);
    // The id is recorded even when the page has no channels, so a later open for it yields a
    // closed channel.
    gone_.insert(page_id);
    auto it = by_page_.find(page_id);
    if (it == by_page_.end()) return;
    gone = std::move(it->second);
    by_page_.erase(it);
  }
  for (auto& w : gone) {
    if (auto s = w.lock()) {
      // Taking the channel's lock orders the close against send. Either send finishes posting
      // first and its message is then dropped at delivery, or send sees closed and returns
      // kClosed.
      std::lock_guard lock(s->mutex);
      s->closed = true;
    }
  }
}

std::optional<PageChannel> page_channel(AppHandle& app, const Invocation& call, const nlohmann::json& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // At least one character must follow the prefix, and from_chars must consume all of it.
  // "__CHANNEL__:42" gives 42, while "__CHANNEL__:42x", a sign, or a value above UINT32_MAX gives
  // nullopt.
  if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::uint32_t id = 0;
  const char* first = text.data() + kPrefix.size();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  auto hub = app.state<ChannelHub>();
  if (!hub) return std::nullopt;
  return hub->open(call.page_id, id);
}

}  // namespace keyloft::shell
