#pragma once
// Application-wide handle given to every command router: managed state keyed
// by type, and event emission to the pages.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace keyloft::shell {

class AppHandle {
 public:
  using Emitter = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

  // Registers the one value of type T. Returns false (and keeps the first)
  // when a value of that type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The managed value of type T, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Emits an event to every page. Callable from any thread; the shell
  // delivers on the main thread in emission order.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) const {
    Emitter emitter;
    {
      std::lock_guard lock(mutex_);
      emitter = emitter_;
    }
    if (emitter) emitter(event, payload);
  }

  void set_emitter(Emitter emitter) {
    std::lock_guard lock(mutex_);
    emitter_ = std::move(emitter);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  Emitter emitter_;
};

// A plug-in: its name (the <name> of "plugin:<name>|<cmd>"), its command
// router, a set-up hook run while the application is built, and an optional
// script injected into every page before its own code.
struct Plugin {
  std::string name;
  std::function<bool(Invocation& call, Responder& responder, AppHandle& app)> router;
  std::function<void(AppHandle& app)> setup;
  std::string page_script;
};

}  // namespace keyloft::shell
