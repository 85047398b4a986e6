#pragma once
// The shape of one command call as it travels from the web view to a handler.
// Shared by the bridge (shell), the permission check, the plug-in routers and
// the application's dispatcher.

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keyloft::shell {

// One call from a page. For a plug-in call ("plugin:<name>|<cmd>") `command`
// holds only <cmd>; `plugin` holds <name>. For the application's own
// commands `plugin` is empty.
struct Invocation {
  std::string window_label;  // always "main" today
  std::string plugin;
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the JSON argument object
  bool raw_payload = false;                        // the page sent bytes instead of JSON
  std::vector<std::uint8_t> raw;                   // the bytes when raw_payload
  std::map<std::string, std::string> headers;      // the call's extra headers (options.headers), names lower-case
  std::uint64_t page_id = 0;                       // the calling page instance (for page channels)
};

// The outcome handed back to the page: a JSON value, or one error text.
struct Answer {
  bool ok = true;
  nlohmann::ordered_json value;  // keeps member order as built  // when ok
  std::string error;             // when !ok
  static Answer success(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
  static Answer failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Answers one call exactly once. Movable, thread-safe to use from any thread
// (the shell hops the answer to the main thread). A responder destroyed
// without answering rejects the call with kDroppedAnswer, so no page promise
// is ever left pending.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  static constexpr const char* kDroppedAnswer = "command ended without an answer";

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void respond(Answer answer) {
    if (auto sink = std::exchange(sink_, nullptr)) (*sink)(std::move(answer));
  }
  void resolve(nlohmann::ordered_json value) { respond(Answer::success(std::move(value))); }
  void reject(std::string error) { respond(Answer::failure(std::move(error))); }
  bool answered() const { return sink_ == nullptr; }

 private:
  void drop() {
    if (sink_) respond(Answer::failure(kDroppedAnswer));
  }
  std::shared_ptr<Sink> sink_;
};

class AppHandle;

// A command router: takes the call and answers through the responder (now or
// later; it may move the responder away), returning true; returns false,
// leaving the responder unanswered, when it knows no such command (the shell
// then answers "Command {} not found").
using CommandRouter = std::function<bool(Invocation& call, Responder& responder, AppHandle& app)>;

}  // namespace keyloft::shell
