#pragma once
// What the parts of the window share (scheme, navigation policy, window,
// test-variant support): one per window, created by run_window_loop and kept
// for the rest of the process. Main thread only. Internal to the shell.

#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "window/context.hpp"
#include "window/page_scripts.hpp"
#include "window/web_process_recovery.hpp"
#include "window/window.hpp"

namespace keyloft::shell {

struct WindowState {
  const GeneratedContext* context = nullptr;
  Bridge* bridge = nullptr;
  std::shared_ptr<PageHost> host;
  GtkWidget* window = nullptr;
  std::string label;
  GtkWidget* surface = nullptr;  // stack of the web view ("page") and the error text ("error")
  WebProcessRecovery recovery;
};

// "keyloft://localhost/", the start of every address our scheme serves.
inline std::string own_prefix() { return std::string(kOrigin) + "/"; }

inline bool has_prefix(const char* uri, std::string_view prefix) {
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

inline bool is_own_uri(const char* uri) { return has_prefix(uri, own_prefix()); }

// The one place this build's pages come from, ending in "/": our scheme, or in
// a development build the page development server. Only pages there get the
// bridge, may navigate in the window and may call commands.
inline std::string page_prefix(const ShellConfig& config) { return config.dev_url.value_or(own_prefix()); }

// The same as the Origin header of the pages' requests ("keyloft://localhost").
inline std::string page_origin(const ShellConfig& config) {
  std::string prefix = page_prefix(config);
  prefix.pop_back();
  return prefix;
}

inline bool is_page_uri(const ShellConfig& config, const char* uri) { return has_prefix(uri, page_prefix(config)); }

inline std::string ascii_lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Compact JSON for the page; text that is not UTF-8 is replaced, never thrown on.
inline std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace keyloft::shell
