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

// "keyloft://localhost/", the start of every address of our own pages.
inline std::string own_prefix() { return std::string(kOrigin) + "/"; }

inline bool is_own_uri(const char* uri) {
  if (!uri) return false;
  const std::string prefix = own_prefix();
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

inline std::string ascii_lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Compact JSON for the page; text that is not UTF-8 is replaced, never thrown on.
inline std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace keyloft::shell
