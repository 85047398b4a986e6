/*
 * Decides, for each call a page sends, whether it may run and who answers it. refusal() checks the
 * invoke key, then the sending page and window, then the permission check. handle() splits
 * "plugin:<name>|<cmd>" keys between the built-in event and resources groups and the named
 * plug-in's router, and sends plain keys to the application handler. File GETs pass the same
 * refusal() for the command their route names. The constructor routes AppHandle emissions through
 * the main queue to the event hub; page_gone tells both hubs before the hook.
 */
#include "shell/bridge.hpp"

#include <cctype>
#include <exception>
#include <stdexcept>

#include "shell/arg_errors.hpp"
#include "shell/invoke_key.hpp"

namespace keyloft::shell {

namespace {
std::string not_found(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }
std::string not_allowed(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

// Runs a router; a router that throws answers with the exception's text
// instead of taking the process down.
bool run_router(const CommandRouter& router, Invocation& call, Responder& responder, AppHandle& app) {
  try {
    return router(call, responder, app);
  } catch (const std::exception& e) {
    responder.reject(e.what());
    return true;
  }
}

std::optional<std::uint32_t> u32_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are checked against the top bound and signed ones against zero; the check
  // below also catches a signed value past the top, e.g. 5000000000 stored as signed. So -1 and
  // 4294967296 give nullopt, and 7 gives 7.
  if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 0xffffffffu : it->get<std::int64_t>() < 0)
    return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  if (v > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The returned pointer aims into args and stays valid only while args is unchanged.
const std::string* text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return (it != args.end() && it->is_string()) ? &it->get_ref<const std::string&>() : nullptr;
}

// Event names pages may use: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name) {
  // For example "ui:back" and "ui/back-1" pass, while "" and "a b" fail.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}
}  // namespace

Bridge::Bridge(std::string invoke_key, std::shared_ptr<MainQueue> queue, PageSink sink)
    : key_(std::move(invoke_key)),
      queue_(std::move(queue)),
      events_(sink),
      channels_(std::make_shared<ChannelHub>(queue_, sink)) {
  // channels_ is built from queue_, which must stay declared before it; the hub is also managed so
  // routers can reach it through AppHandle.
  app_->manage<ChannelHub>(channels_);
  // Emissions from any thread reach the pages on the main thread, in order.
  app_->set_emitter([queue = queue_, this](const std::string& event, const nlohmann::ordered_json& payload) {
    // Event name and payload are copied into the task, because the caller's arguments may be gone
    // before the main queue runs it.
    queue->post([this, event, payload] { events_.emit(event, payload); });
  });
}

void Bridge::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

std::optional<std::string> Bridge::setup_plugins() {
  for (auto& plugin : plugins_) {
    if (!plugin.setup) continue;
    // The first set-up that throws stops the loop, so the plug-ins after it are never set up.
    try {
      plugin.setup(*app_);
    } catch (const std::exception& e) {
      return "failed to initialize plugin " + plugin.name + ": " + e.what();
    }
  }
  return std::nullopt;
}

void Bridge::page_gone(std::uint64_t page_id) {
  events_.page_gone(page_id);
  channels_->page_gone(page_id);
  if (page_gone_hook_) page_gone_hook_(page_id);
}

std::optional<std::string> Bridge::refusal(std::string_view cmd, const CallOrigin& origin) const {
  // The key is checked first, so a wrong key gets the bad-key text even from a foreign window or
  // page.
  if (!invoke_key_matches(key_, origin.presented_key)) return std::string(kBadKey);
  // Only our own pages in the one window may call anything.
  if (!origin.own_page || origin.window_label != "main") return not_allowed(cmd);
  // With no permission check installed, every command is refused.
  if (!acl_) return not_allowed(cmd);
  return acl_(origin.window_label, cmd);
}

void Bridge::add_file_route(FileRoute route) {
  static constexpr std::string_view kReserved = "/__keyloft__/";
  // For example "/__keyloft__/logs/" is accepted, while "/__keyloft__/" alone, "/__keyloft__/logs"
  // without its slash, or a route without a resolver throws.
  if (!route.prefix.starts_with(kReserved) || route.prefix.size() <= kReserved.size() || !route.prefix.ends_with('/') ||
      !route.resolve)
    throw std::invalid_argument("file route " + route.prefix + " must sit below " + std::string(kReserved));
  file_routes_.push_back(std::move(route));
}

std::optional<FileAnswer> Bridge::resolve_file(std::string_view path, const CallOrigin& origin) const {
  for (const auto& route : file_routes_) {
    // Routes are tried in the order added, and the first prefix match answers, even when that
    // answer is an error.
    if (!path.starts_with(route.prefix)) continue;
    FileAnswer answer;
    if (auto refused = refusal(route.command, origin)) {
      // Only a refusal sets 403; the failures below keep the answer's default status with their
      // text.
      answer.status = 403;
      answer.text = *refused;
      return answer;
    }
    const std::string_view name = path.substr(route.prefix.size());
    if (name.empty()) {
      answer.text = "Not Found";
      return answer;
    }
    FileTarget target;
    // A throwing resolver becomes error text in the answer instead of escaping the file request.
    try {
      target = route.resolve(name);
    } catch (const std::exception& e) {
      target.error = e.what();
    }
    if (!target.file) {
      answer.text = target.error.empty() ? std::string("Not Found") : target.error;
      return answer;
    }
    answer.status = 200;
    answer.file = std::move(target.file);
    return answer;
  }
  return std::nullopt;
}

void Bridge::handle(std::string_view cmd, const CallOrigin& origin, Invocation call, Responder responder) {
  if (auto refused = refusal(cmd, origin)) {
    responder.reject(*refused);
    return;
  }
  // The origin overwrites any window and page the call carried, so routers see only what the
  // transport established.
  call.window_label = origin.window_label;
  call.page_id = origin.page_id;

  static constexpr std::string_view kPluginPrefix = "plugin:";
  if (cmd.starts_with(kPluginPrefix)) {
    // For example "plugin:app|register_listener" gives plugin "app" and command
    // "register_listener"; a key without a bar is answered as not found.
    const auto bar = cmd.find('|');
    if (bar == std::string_view::npos) {
      responder.reject(not_found(cmd));
      return;
    }
    call.plugin = std::string(cmd.substr(kPluginPrefix.size(), bar - kPluginPrefix.size()));
    call.command = std::string(cmd.substr(bar + 1));
    bool handled = false;
    // Built-in names are matched first, so a plug-in named "event" or "resources" is never
    // reached; among plug-ins, only the first with that name and a router runs.
    if (call.plugin == "event" || call.plugin == "resources") {
      handled = route_builtin(call.plugin, call, responder);
    } else {
      for (auto& plugin : plugins_) {
        if (plugin.name == call.plugin && plugin.router) {
          handled = run_router(plugin.router, call, responder, *app_);
          break;
        }
      }
    }
    // A router may answer and still return false; the answered() check keeps the responder from
    // being answered twice.
    if (!handled && !responder.answered()) responder.reject(not_found(cmd));
    return;
  }

  call.plugin.clear();
  call.command = std::string(cmd);
  const bool handled = app_handler_ && run_router(app_handler_, call, responder, *app_);
  if (!handled && !responder.answered()) responder.reject(not_found(cmd));
}

bool Bridge::route_builtin(const std::string& group, Invocation& call, Responder& responder) {
  const std::string full = "plugin:" + group + "|" + call.command;
  if (group == "resources") {
    if (call.command != "close") return false;
    // The shell lends pages no native resources, so there is nothing to release.
    if (!u32_arg(call.args, "rid")) {
      responder.reject(bad_key_error(full, call.args, "rid", "u32"));
      return true;
    }
    responder.resolve(nullptr);
    return true;
  }
  // group == "event"
  const std::string* event = text_arg(call.args, "event");
  if (call.command == "listen" || call.command == "unlisten" || call.command == "emit") {
    if (!event) {
      responder.reject(bad_key_error(full, call.args, "event", "a string"));
      return true;
    }
    if (!valid_event_name(*event)) {
      responder.reject("invalid event name `" + *event + "`");
      return true;
    }
  }
  if (call.command == "listen") {
    const auto handler = u32_arg(call.args, "handler");
    if (!handler) {
      responder.reject(bad_key_error(full, call.args, "handler", "u32"));
      return true;
    }
    responder.resolve(events_.listen(call.page_id, *event, *handler));
    return true;
  }
  if (call.command == "unlisten") {
    const auto id = u32_arg(call.args, "eventId");
    if (!id) {
      responder.reject(bad_key_error(full, call.args, "eventId", "u32"));
      return true;
    }
    events_.unlisten(call.page_id, *event, *id);
    responder.resolve(nullptr);
    return true;
  }
  if (call.command == "emit") {
    const auto it = call.args.find("payload");
    // A missing payload is emitted as null.
    events_.emit(*event, it == call.args.end() ? nlohmann::json(nullptr) : *it);
    responder.resolve(nullptr);
    return true;
  }
  // Other event commands stay unhandled, and handle() then rejects them as not found.
  return false;
}

}  // namespace keyloft::shell
