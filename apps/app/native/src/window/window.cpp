/*
 * Builds and runs the one application window: a WebKit view with data and cache folders under the
 * configured identifier, scheme serving and automation hooks on its web context, and the bridge
 * and plugin page scripts, all inside a GTK stack that can swap the page for a plain error label.
 * A single WindowState, allocated once and never freed, is the user data of every signal and
 * timeout. Its host's page_id numbers documents, and page_gone is called for the old id when a
 * document commits, the web process ends, or the window is destroyed. run_window_loop blocks in
 * gtk_main until the window is destroyed.
 */
#include "window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "window/automation.hpp"
#include "window/glib_ptr.hpp"
#include "window/navigation.hpp"
#include "window/page_scripts.hpp"
#include "window/painting.hpp"
#include "window/scheme.hpp"
#include "window/window_state.hpp"

namespace keyloft::shell {

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Only committed loads of this window's own view count, since that is when the previous document
  // is replaced.
  if (event != WEBKIT_LOAD_COMMITTED || view != state->host->view) return;
  // A new document: the old one's listeners and channels are gone.
  state->bridge->page_gone(state->host->page_id);
  // After the bump, make_page_sink drops deliveries still addressed to the old document's id.
  ++state->host->page_id;
}

gboolean reload_after_pause(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // The window may have been destroyed during the pause, in which case on_destroy left view null.
  // Returning G_SOURCE_REMOVE makes this run once.
  if (state->host->view) webkit_web_view_reload(state->host->view);
  return G_SOURCE_REMOVE;
}

// The page is gone with its process: drop what the native side held for it
// as for a reload, then bring it back, or say so instead of a blank window.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Handled like a new document: native state for the dead page is released and its id retired
  // before any reload.
  state->bridge->page_gone(state->host->page_id);
  ++state->host->page_id;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  // recovery keeps the previous end's time on state between calls, which is how a quick repeat is
  // recognised.
  switch (state->recovery.on_terminated(WebProcessRecovery::Clock::now())) {
    case WebProcessRecovery::Action::reload_now:
      g_printerr("the page's web process %s; reloading the page\n", why);
      webkit_web_view_reload(view);
      break;
    case WebProcessRecovery::Action::reload_after_pause:
      g_printerr("the page's web process %s again; reloading the page after a pause\n", why);
      // kPause is 1000 ms, so the reload runs one second later; state outlives the timeout because
      // it is never freed.
      g_timeout_add(static_cast<guint>(WebProcessRecovery::kPause.count()), reload_after_pause, state);
      break;
    case WebProcessRecovery::Action::show_error:
      g_printerr("the page's web process %s again; showing the error text\n", why);
      // Shows the "error" child added to the stack in run_window_loop; the view stays, hidden
      // behind it.
      gtk_stack_set_visible_child_name(GTK_STACK(state->surface), "error");
      break;
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->bridge->page_gone(state->host->page_id);
  // Clearing view makes make_page_sink and reload_after_pause do nothing from here on;
  // gtk_main_quit then lets run_window_loop return.
  state->host->view = nullptr;
  gtk_main_quit();
}

// "http://127.0.0.1:1420/" -> "http://127.0.0.1/".
std::string without_port(std::string prefix) {
  const auto host = prefix.find("://");
  const auto colon = host == std::string::npos ? host : prefix.find(':', host + 3);
  const auto slash = host == std::string::npos ? host : prefix.find('/', host + 3);
  if (colon != std::string::npos && colon < slash) prefix.erase(colon, slash - colon);
  return prefix;
}

}  // namespace

PageSink make_page_sink(std::shared_ptr<PageHost> host) {
  // The sink holds the host, so the host lives as long as the sink. It delivers only while the
  // view exists and page_id still matches.
  return [host](std::uint64_t page_id, std::uint32_t callback, const nlohmann::ordered_json& argument) {
    if (!host->view || host->page_id != page_id) return;
    // The guard makes a page without the bridge ignore the call. The script's result is not
    // awaited, since every callback argument is null.
    const std::string script = "window.__KEYLOFT_INTERNALS__&&window.__KEYLOFT_INTERNALS__.__deliver(" +
                               std::to_string(callback) + "," + json_text(argument) + ");";
    webkit_web_view_evaluate_javascript(host->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  };
}

int run_window_loop(const GeneratedContext& context, Bridge& bridge, std::shared_ptr<PageHost> host) {
  // Only the first configured window is opened.
  if (context.config.windows.empty()) throw std::runtime_error("no window configured");
  const WindowConfig& config = context.config.windows.front();
  // Lives for the rest of the process, like the window.
  auto* state = new WindowState{&context, &bridge, std::move(host), nullptr, config.label, nullptr, {}};
  // Runs before the web context and view are created.
  choose_web_painting();

  // One data folder and one cache folder per identifier, under the user's data and cache
  // directories.
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), context.config.identifier.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), context.config.identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  // Kept, like the window, for the rest of the process.
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager.get());
  if (!web_context) throw std::runtime_error("cannot create the web context");
  serve_scheme(web_context, state);
  automation_prepare_context(web_context, state);

  // Page scripts go into our own documents only (top frame, the pages' origin;
  // the bridge script checks the port, which WebKit's patterns do not match).
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string allow_pattern = without_port(page_prefix(context.config)) + "*";
  const gchar* allow_list[] = {allow_pattern.c_str(), nullptr};
  // The unique_ptr releases this reference once the script has been handed to the content manager.
  auto add_script = [&](const std::string& source) {
    std::unique_ptr<WebKitUserScript, void (*)(WebKitUserScript*)> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr),
        webkit_user_script_unref);
    webkit_user_content_manager_add_script(content.get(), script.get());
  };
  // The bridge script is added first, then each plugin's script in plugins() order; plugins with
  // an empty script are skipped.
  add_script(bridge_script(bridge.invoke_key(), page_prefix(context.config)));
  for (const auto& plugin : bridge.plugins()) {
    if (!plugin.page_script.empty()) add_script(plugin.page_script);
  }

  // The web context and content manager are construct-time properties, so the view is made with
  // g_object_new instead of a plain constructor.
  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content.get(),
                              "is-controlled-by-automation", automation_enabled() ? TRUE : FALSE, nullptr));
  if (!view_widget) throw std::runtime_error("cannot create the web view");
  auto* view = WEBKIT_WEB_VIEW(view_widget);
  // From here on the page sink has a view to deliver into.
  state->host->view = view;

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Pages cannot open windows on their own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  attach_navigation_policy(view, state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) throw std::runtime_error("cannot create the window");
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  // The icon is used only when its byte count matches width × height × 4, e.g. 4096 for 32 × 32;
  // anything else leaves the window without one.
  if (context.icon.width > 0 &&
      context.icon.rgba.size() == static_cast<std::size_t>(context.icon.width) * context.icon.height * 4) {
    // g_bytes_new_static borrows the context's pixel bytes without copying them.
    GBytesPtr pixels(g_bytes_new_static(context.icon.rgba.data(), context.icon.rgba.size()));
    // RGB with alpha, 8 bits per channel, rowstride of width × 4.
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon.width,
                                                         context.icon.height, context.icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  }
  // The web view fills the window; the plain error text stands in for it
  // when its process cannot be kept running.
  GtkWidget* surface = gtk_stack_new();
  state->surface = surface;
  // "page" is the first child added, so the stack shows it at start.
  gtk_stack_add_named(GTK_STACK(surface), view_widget, "page");
  GtkWidget* error_text = gtk_label_new(WebProcessRecovery::kErrorText);
  gtk_label_set_line_wrap(GTK_LABEL(error_text), TRUE);
  gtk_label_set_selectable(GTK_LABEL(error_text), TRUE);
  gtk_stack_add_named(GTK_STACK(surface), error_text, "error");
  gtk_container_add(GTK_CONTAINER(window), surface);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state);
  automation_attach_view(view, state);

  // The start page is served at the root too, where the page router expects it.
  const std::string prefix = page_prefix(context.config);
  // index.html is requested at the bare prefix; any other start page goes after it.
  const std::string start = config.url == "index.html" ? prefix : prefix + config.url;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  if (config.focus) gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view_widget);

  // Blocks until on_destroy calls gtk_main_quit; the return value is always 0.
  gtk_main();
  return 0;
}

}  // namespace keyloft::shell
