#pragma once
// The native end of the command bridge, free of any widget: checks a call
// (invoke key, calling page, permission grant) and routes it to the built-in
// groups, a plug-in's router or the application's handler; answers which
// file a file route's GET names, after the same checks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/file_routes.hpp"
#include "shell/invoke.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_link.hpp"

namespace keyloft::shell {

// nullopt when the window may call the command key, else the refusal text.
using AclCheck = std::function<std::optional<std::string>(std::string_view window_label, std::string_view key)>;

// Who sent a call, as the transport established it.
struct CallOrigin {
  std::string window_label;   // label of the window whose web view sent it
  bool own_page = false;      // the sending document was served from our scheme
  std::string presented_key;  // the invoke key the call carried
  std::uint64_t page_id = 0;
};

class Bridge {
 public:
  static constexpr const char* kBadKey = "invalid invoke key";

  Bridge(std::string invoke_key, std::shared_ptr<MainQueue> queue, PageSink sink);

  const std::string& invoke_key() const { return key_; }
  AppHandle& app() { return *app_; }
  std::shared_ptr<AppHandle> app_ptr() { return app_; }
  EventHub& events() { return events_; }
  ChannelHub& channels() { return *channels_; }
  MainQueue& queue() { return *queue_; }
  std::shared_ptr<MainQueue> queue_ptr() { return queue_; }

  void add_plugin(Plugin plugin);
  const std::vector<Plugin>& plugins() const { return plugins_; }
  void set_app_handler(CommandRouter handler) { app_handler_ = std::move(handler); }
  void set_acl(AclCheck acl) { acl_ = std::move(acl); }

  // Runs each plug-in's set-up hook in registration order; the first failure
  // is returned as text.
  std::optional<std::string> setup_plugins();

  // Handles one call on the main thread. `call` holds the arguments; `cmd` is
  // the key as the page wrote it. The responder is answered exactly once
  // (possibly later, from any thread, through `answer_sink`'s hop).
  void handle(std::string_view cmd, const CallOrigin& origin, Invocation call, Responder responder);

  // The prefix must start with "/__keyloft__/" and end with "/" (else throws
  // std::invalid_argument): a route never shadows a page file.
  void add_file_route(FileRoute route);
  // A GET of `path` (percent-decoded): nullopt when no route claims it. The
  // caller must pass the key, sender and permission checks of the route's
  // command; the rest of the path (the name, non-empty) goes to the resolver.
  std::optional<FileAnswer> resolve_file(std::string_view path, const CallOrigin& origin) const;

  // The page went away (reload, navigation, crash, close).
  void page_gone(std::uint64_t page_id);
  // Called by page_gone on the main thread after the page's listeners and
  // channels are dropped: what the dead page started and can no longer stop.
  void set_page_gone_hook(std::function<void(std::uint64_t page_id)> hook) { page_gone_hook_ = std::move(hook); }

 private:
  bool route_builtin(const std::string& group, Invocation& call, Responder& responder);
  // nullopt when `origin` may call `cmd`, else the refusal text.
  std::optional<std::string> refusal(std::string_view cmd, const CallOrigin& origin) const;

  std::string key_;
  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>();
  EventHub events_;
  std::shared_ptr<ChannelHub> channels_;
  std::vector<Plugin> plugins_;
  std::vector<FileRoute> file_routes_;
  CommandRouter app_handler_;
  AclCheck acl_;
  std::function<void(std::uint64_t)> page_gone_hook_;
};

}  // namespace keyloft::shell
