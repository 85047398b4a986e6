// Window-test support, linked into the test variant only (see automation.hpp).

#include "window/automation.hpp"

#include <cstdint>
#include <memory>
#include <thread>

#include "shell/page_json.hpp"
#include "window/scheme.hpp"

namespace keyloft::shell {

namespace {

// WebDriver closes the window through the view; pages cannot close it (the
// release build ignores window.close()).
void on_view_close(WebKitWebView*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->window) gtk_widget_destroy(state->window);
}

// Reports for the window suite, which loses its WebDriver session when the
// page's process dies. Connected after the window's own handlers.
void on_test_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  g_printerr("window-test: page process ended; %zu listeners left\n", state->bridge->events().listener_count());
}

void on_test_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_printerr("window-test: page loaded\n");
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  return state->host->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  std::unique_ptr<WebKitApplicationInfo, void (*)(WebKitApplicationInfo*)> held(webkit_application_info_new(),
                                                                                webkit_application_info_unref);
  WebKitApplicationInfo* info = held.get();
  webkit_application_info_set_name(info, state->context->config.product_name.c_str());
  const auto& v = state->context->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), state);
}

}  // namespace

// The native window's facts, the bridge's listener count, and an emission
// made from a native thread.
bool automation_serve(WindowState* state, WebKitURISchemeRequest* request, std::string_view path) {
  if (path == "/__keyloft__/test/window") {
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(state->window), &width, &height);
    const char* title = gtk_window_get_title(GTK_WINDOW(state->window));
    const nlohmann::json facts{{"title", title ? title : ""},
                               {"width", width},
                               {"height", height},
                               {"hasIcon", gtk_window_get_icon(GTK_WINDOW(state->window)) != nullptr}};
    respond_text(request, 200, json_text(facts), "application/json");
    return true;
  }
  if (path == "/__keyloft__/test/bridge") {
    respond_text(request, 200, json_text({{"listeners", state->bridge->events().listener_count()}}),
                 "application/json");
    return true;
  }
  if (path == "/__keyloft__/test/emit") {
    // Page text like any other: bad input is answered, never ends the program.
    const auto body = read_request_body(request);
    const auto read = read_page_json({reinterpret_cast<const char*>(body.data()), body.size()});
    const auto& args = read.value;
    const bool valid = read && args.is_object() && args.contains("event") && args["event"].is_string();
    const auto count = valid ? args.value("count", nlohmann::json(1)) : nlohmann::json();
    if (!valid || !count.is_number_integer() || count.get<std::int64_t>() < 0 || count.get<std::int64_t>() > 10000) {
      respond_text(request, 400, "bad request", "text/plain");
      return true;
    }
    std::thread([app = state->bridge->app_ptr(), event = args["event"].get<std::string>(),
                 payload = args.value("payload", nlohmann::json()), count = count.get<std::int64_t>()] {
      for (std::int64_t i = 0; i < count; ++i) app->emit(event, {{"seq", i}, {"data", payload}});
    }).detach();
    respond_text(request, 200, "null", "application/json");
    return true;
  }
  return false;
}

bool automation_enabled() { return true; }

void automation_prepare_context(WebKitWebContext* context, WindowState* state) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Before the web process starts: it loads the extensions when it does.
  webkit_web_context_set_web_extensions_directory(context, KEYLOFT_TEST_WEB_EXTENSION_DIR);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
}

void automation_attach_view(WebKitWebView* view, WindowState* state) {
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_test_web_process_terminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_test_load_changed), state);
}

}  // namespace keyloft::shell
