// The application facts and the path helpers the pages use.

#include <filesystem>

#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"

namespace keyloft::plugins {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProductName = "Keyloft";
constexpr const char* kVersion = "0.8.42";

std::string path_text(fs::path p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void resolve_directory(shell::Invocation& call, shell::Responder& responder) {
  const std::string name = detail::required_string(call, "directory");
  auto dir = detail::base_directory(name);
  if (!dir) {
    if (name == "appCache" || name == "home" || name == "download" || name == "document" || name == "desktop")
      return responder.reject("unknown path: " + name + " folder cannot be determined");
    detail::invalid(call, "directory", "unknown directory \"" + name + "\"");
  }
  fs::path result = *dir;
  if (auto sub = detail::optional_string(call, "path")) {
    if (fs::path(*sub).is_absolute()) detail::invalid(call, "path", "must be relative");
    result /= *sub;
  }
  responder.resolve(path_text(result));
}

void join(shell::Invocation& call, shell::Responder& responder) {
  const auto* parts = detail::find(call, "paths");
  if (!parts) detail::missing(call, "paths");
  if (!parts->is_array()) detail::invalid(call, "paths", "expected a list of texts");
  fs::path result;
  for (const auto& part : *parts) {
    if (!part.is_string()) detail::invalid(call, "paths", "expected a list of texts");
    result /= part.get<std::string>();
  }
  responder.resolve(result.empty() ? std::string(".") : path_text(result));
}

}  // namespace

shell::Plugin make_app_plugin() {
  shell::Plugin plugin;
  plugin.name = "app";
  plugin.router = [](shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
    if (call.command == "version") {
      responder.resolve(kVersion);
    } else if (call.command == "name") {
      responder.resolve(kProductName);
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

shell::Plugin make_path_plugin() {
  shell::Plugin plugin;
  plugin.name = "path";
  plugin.router = [](shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
    return detail::guarded(call, responder, [&] {
      if (call.command == "resolve_directory") {
        resolve_directory(call, responder);
      } else if (call.command == "join") {
        join(call, responder);
      } else {
        return false;
      }
      return true;
    });
  };
  return plugin;
}

}  // namespace keyloft::plugins
