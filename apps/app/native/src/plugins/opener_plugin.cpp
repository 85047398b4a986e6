// Hands a file inside the update folder to the desktop's default handler.

#include <gio/gio.h>

#include <filesystem>

#include "permissions/acl.hpp"
#include "lib/dispatch.hpp"
#include "plugins/plugins.hpp"

namespace keyloft::plugins {
namespace fs = std::filesystem;

namespace {

void open_path(const CommandArgs& args, shell::Invocation&, shell::Responder& responder, shell::AppHandle&) {
  // Only the path is read: a page cannot choose the program that opens it.
  const fs::path requested = args.text("path");
  // The system reads a name only up to a NUL: such a path is not the one checked.
  if (requested.native().find('\0') != std::string::npos)
    return responder.reject("Not allowed to open path " + requested.string());
  if (auto refusal = acl::check_path("plugin:opener|open_path", requested)) return responder.reject(*refusal);
  // The links may have changed since the check (a loop now): refuse, never dereference.
  const auto resolved = acl::normalize_for_scope(requested);
  if (!resolved) return responder.reject("Not allowed to open path " + requested.string());
  const fs::path& target = *resolved;
  std::error_code ec;
  if (!fs::exists(target, ec)) return responder.reject("No such file or directory: " + requested.string());

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
  if (uri) {
    g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  if (error) {
    std::string text = error->message;
    g_error_free(error);
    return responder.reject(text);
  }
  responder.resolve(nullptr);
}

constexpr CommandTable kOpenerCommands{std::array{responding("open_path", open_path)}};

}  // namespace

shell::Plugin make_opener_plugin() {
  shell::Plugin plugin;
  plugin.name = "opener";
  plugin.router = plugin_router(kOpenerCommands);
  return plugin;
}

}  // namespace keyloft::plugins
