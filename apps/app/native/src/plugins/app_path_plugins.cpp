// The application facts and the path helpers the pages use.

#include <filesystem>

#include "keyloft/product.hpp"
#include "lib/dispatch.hpp"
#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"

namespace keyloft::plugins {
namespace fs = std::filesystem;

namespace {

// Normalises lexically, without touching the disk, then drops trailing slashes but never below one
// character. "/a/b/../c/" becomes "/a/c", while "/" stays "/".
std::string path_text(fs::path p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void resolve_directory(const CommandArgs& args, shell::Invocation&, shell::Responder& responder, shell::AppHandle&) {
  const std::string name = args.text("directory");
  auto dir = detail::base_directory(name);
  if (!dir) {
    // These five names reject the call with a "cannot be determined" message. Any other unknown
    // name is reported as an invalid `directory` argument instead.
    if (name == "appCache" || name == "home" || name == "download" || name == "document" || name == "desktop")
      return responder.reject("unknown path: " + name + " folder cannot be determined");
    args.invalid("directory", "unknown directory \"" + name + "\"");
  }
  fs::path result = *dir;
  if (auto sub = args.text_or_null("path")) {
    // An absolute subpath is refused: `/=` with an absolute path would replace the base directory
    // entirely.
    if (fs::path(*sub).is_absolute()) args.invalid("path", "must be relative");
    result /= *sub;
  }
  responder.resolve(path_text(result));
}

void join(const CommandArgs& args, shell::Invocation&, shell::Responder& responder, shell::AppHandle&) {
  const auto* parts = args.optional("paths");
  if (!parts) args.missing("paths");
  if (!parts->is_array()) args.invalid("paths", "expected a list of texts");
  fs::path result;
  for (const auto& part : *parts) {
    if (!part.is_string()) args.invalid("paths", "expected a list of texts");
    // Each part is appended with `/=`, so an absolute part restarts the path: ["a", "/b"] yields
    // "/b".
    result /= part.get<std::string>();
  }
  // An empty list, or parts that join to nothing, answers "." rather than an empty string.
  responder.resolve(result.empty() ? std::string(".") : path_text(result));
}

void version(const CommandArgs&, shell::Invocation&, shell::Responder& responder, shell::AppHandle&) {
  responder.resolve(std::string(product::kVersion));
}

void name(const CommandArgs&, shell::Invocation&, shell::Responder& responder, shell::AppHandle&) {
  responder.resolve(std::string(product::kName));
}

// Each table becomes one plug-in's router below, and a command is found only in its own plug-in's
// table.
constexpr CommandTable kAppCommands{std::array{responding("version", version), responding("name", name)}};
constexpr CommandTable kPathCommands{
    std::array{responding("resolve_directory", resolve_directory), responding("join", join)}};

}  // namespace

shell::Plugin make_app_plugin() {
  shell::Plugin plugin;
  plugin.name = "app";
  plugin.router = plugin_router(kAppCommands);
  return plugin;
}

shell::Plugin make_path_plugin() {
  shell::Plugin plugin;
  plugin.name = "path";
  plugin.router = plugin_router(kPathCommands);
  return plugin;
}

}  // namespace keyloft::plugins
