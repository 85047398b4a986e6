// Hands a file inside the update folder to the desktop's default handler.

#include <gio/gio.h>

#include <filesystem>

#include "permissions/acl.hpp"
#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"

namespace keyloft::plugins {
namespace fs = std::filesystem;

namespace {

void open_path(shell::Invocation& call, shell::Responder& responder) {
  // Only the path is read: a page cannot choose the program that opens it.
  const fs::path requested = detail::required_string(call, "path");
  if (auto refusal = acl::check_path("plugin:opener|open_path", requested)) return responder.reject(*refusal);
  const fs::path target = *acl::normalize_for_scope(requested);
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

// Only links a desktop handler should take: web pages, mail and phone.
void open_url(shell::Invocation& call, shell::Responder& responder) {
  const std::string url = detail::required_string(call, "url");
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  const std::string s = scheme ? scheme : "";
  g_free(scheme);
  if (s != "http" && s != "https" && s != "mailto" && s != "tel")
    return responder.reject("Not allowed to open url " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "cannot open " + url;
    if (error) g_error_free(error);
    return responder.reject(text);
  }
  responder.resolve(nullptr);
}

// Page side: a primary-button click without Meta or Alt on an http(s),
// mailto or tel link that would open a new window (target "_blank", or Ctrl
// or Shift held) goes to the desktop's handler instead. Clicks the page has
// already handled are left alone.
constexpr const char* kOpenerPageScript = R"JS((function () {
  if (window.__KEYLOFT_OPENER_SCRIPT__) return;
  window.__KEYLOFT_OPENER_SCRIPT__ = true;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start && typeof start.closest === 'function' ? start.closest('a') : null;
    if (!link) return;
    const raw = typeof link.href === 'string' ? link.href : link.href && link.href.baseVal;
    if (!raw) return;
    const target = typeof link.target === 'string' ? link.target : link.target && link.target.baseVal;
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(raw, window.location.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    const internals = window.__KEYLOFT_INTERNALS__;
    if (internals) internals.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)JS";

}  // namespace

shell::Plugin make_opener_plugin() {
  shell::Plugin plugin;
  plugin.name = "opener";
  plugin.page_script = kOpenerPageScript;
  plugin.router = [](shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
    return detail::guarded(call, responder, [&] {
      if (call.command == "open_path") {
        open_path(call, responder);
      } else if (call.command == "open_url") {
        open_url(call, responder);
      } else {
        return false;
      }
      return true;
    });
  };
  return plugin;
}

}  // namespace keyloft::plugins
