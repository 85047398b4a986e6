#pragma once
// Listeners pages register with the application plug-in ("plugin:app|
// register_listener" / "remove_listener"), e.g. for the system back action.
// The shell answers these two commands and hands every other command of the
// plug-in to the plug-in's own router.

#include <mutex>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/page_link.hpp"

namespace keyloft::shell {

class AppListeners {
 public:
  // Sends `payload` to every live listener of `event`; returns how many got it.
  std::size_t notify(const std::string& event, const nlohmann::ordered_json& payload);
  void add(std::string event, PageChannel channel);
  void remove(const std::string& event, std::uint32_t channel_id);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, PageChannel>> listeners_;
};

// `app` with register_listener / remove_listener added to its router; the
// registry is kept as managed state (AppListeners).
Plugin with_app_listeners(Plugin app);

}  // namespace keyloft::shell
