/*
 * Keeps a mutex-guarded list of (event name, page channel) pairs and wraps the app plug-in's
 * router. register_listener and remove_listener feed that list, and every other command falls
 * through to the wrapped router. The wrapped set-up hook installs the registry as managed state
 * before the original hook runs, so the router finds it on every call.
 */
#include "shell/app_listeners.hpp"

#include <algorithm>
#include <memory>

#include "shell/arg_errors.hpp"

namespace keyloft::shell {

std::size_t AppListeners::notify(const std::string& event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  // Channels whose page has closed are pruned on every notify and add, so the list does not grow
  // with dead pages.
  std::erase_if(listeners_, [](const auto& l) { return l.second.closed(); });
  std::size_t sent = 0;
  for (const auto& [name, channel] : listeners_) {
    // Matching is by exact event name, and add does not deduplicate, so a channel registered twice
    // for one event gets the payload twice.
    if (name == event && !channel.send(payload)) ++sent;
  }
  return sent;
}

void AppListeners::add(std::string event, PageChannel channel) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [](const auto& l) { return l.second.closed(); });
  listeners_.emplace_back(std::move(event), std::move(channel));
}

void AppListeners::remove(const std::string& event, std::uint32_t channel_id) {
  std::lock_guard lock(mutex_);
  // Only a pair matching both the event and the channel id is removed; removing an unknown pair is
  // no error.
  std::erase_if(listeners_, [&](const auto& l) { return l.first == event && l.second.id() == channel_id; });
}

Plugin with_app_listeners(Plugin app) {
  auto inner = std::move(app.router);
  auto inner_setup = std::move(app.setup);
  app.setup = [inner_setup](AppHandle& handle) {
    // manage keeps the first value when an AppListeners is already managed, so wrapping twice adds
    // no second registry.
    handle.manage(std::make_shared<AppListeners>());
    if (inner_setup) inner_setup(handle);
  };
  app.router = [inner](Invocation& call, Responder& responder, AppHandle& handle) -> bool {
    const bool add = call.command == "register_listener";
    if (!add && call.command != "remove_listener") return inner ? inner(call, responder, handle) : false;
    const std::string full = "plugin:app|" + call.command;
    auto bad_key = [&](const char* key, const char* expected) { return bad_key_error(full, call.args, key, expected); };
    auto listeners = handle.state<AppListeners>();
    // Without the registry the call is left unhandled and unanswered, which the bridge then
    // rejects as not found.
    if (!listeners) return false;
    const auto event = call.args.is_object() ? call.args.find("event") : call.args.end();
    if (event == call.args.end() || !event->is_string()) {
      responder.reject(bad_key("event", "a string"));
      return true;
    }
    if (add) {
      const auto handler = call.args.find("handler");
      auto channel = handler == call.args.end() ? std::nullopt : page_channel(handle, call, *handler);
      if (!channel) {
        responder.reject(bad_key("handler", "a channel"));
        return true;
      }
      listeners->add(event->get<std::string>(), std::move(*channel));
    } else {
      const auto id = call.args.find("channelId");
      // channelId must be an integer from 0 to 4294967295, so -1 or 4294967296 is rejected;
      // bad_key_error reports it as missing when absent and invalid otherwise.
      if (id == call.args.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
          id->get<std::int64_t>() > 0xffffffffll) {
        responder.reject(bad_key("channelId", "u32"));
        return true;
      }
      listeners->remove(event->get<std::string>(), static_cast<std::uint32_t>(id->get<std::int64_t>()));
    }
    responder.resolve(nullptr);
    return true;
  };
  return app;
}

}  // namespace keyloft::shell
