/*
 * Builds and runs the one application window: a WebKit view inside a GTK stack, with a custom URI
 * scheme that serves bundled assets and carries page-to-native calls. run_window_loop creates the
 * web context, registers on_scheme_request for the scheme, injects the bridge and plugin page
 * scripts into top frames of our origin, connects the view's signals, and then blocks in gtk_main.
 * Every handler shares one heap WindowState. Calls enter through handle_invoke and are answered by
 * a Responder that posts back to the main queue, while make_page_sink pushes results into the
 * page. Each committed load or web process death increments the host's page_id, so results meant
 * for an older document are dropped.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "shell/assets.hpp"
#include "shell/call_body.hpp"
#include "shell/page_json.hpp"
#include "shell/page_scripts.hpp"
#include "shell/web_process_recovery.hpp"

namespace keyloft::shell {

namespace {

// Shared by the scheme callback and every signal handler. It is allocated once in run_window_loop
// and never freed, so handlers and timers can keep its pointer for the rest of the process.
struct WindowState {
  const GeneratedContext* context = nullptr;
  Bridge* bridge = nullptr;
  // Shared with the closure built by make_page_sink; its view and page_id decide whether a
  // delivered result still reaches the page.
  std::shared_ptr<PageHost> host;
  GtkWidget* window = nullptr;
  std::string label;
  // Only on_web_process_terminated switches this stack to "error"; nothing in this file switches
  // it back to "page".
  GtkWidget* surface = nullptr;  // stack of the web view ("page") and the error text ("error")
  // Remembers earlier process deaths, so the termination handler can choose between reloading at
  // once, reloading after a pause, or showing the error text.
  WebProcessRecovery recovery;
};

// The trailing slash makes the match end at a path boundary, so a host that only begins with the
// origin's text and then goes on does not count as ours.
std::string own_prefix() { return std::string(kOrigin) + "/"; }

// A null URI counts as foreign. substr clamps to the URI's length, so a URI shorter than the
// prefix just fails the comparison.
bool is_own_uri(const char* uri) {
  if (!uri) return false;
  const std::string prefix = own_prefix();
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// Each char is cast to unsigned char first, because passing a negative char to tolower is
// undefined. Header names and URL schemes are compared in this lowered form.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Compact output. Invalid UTF-8 inside strings is replaced instead of throwing, so bad text cannot
// raise an exception inside a GLib callback.
std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Every response goes out with Cache-Control no-store and a matching Content-Type header. The
// local stream and response references are released once the request has been finished with them.
void finish(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The text is copied into GBytes, so the caller's string does not need to outlive the response.
void finish_text(WebKitURISchemeRequest* request, guint status, const std::string& text, const char* type) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, status, type, body);
  g_bytes_unref(body);
}

// Any path that does not map to an asset, or that cannot be loaded, is answered with 404 and never
// reaches the mime lookup.
void serve_asset(WindowState* state, WebKitURISchemeRequest* request) {
  const auto path = asset_path_for(webkit_uri_scheme_request_get_path(request));
  auto bytes = path ? load_asset(*state->context->assets, *path) : std::nullopt;
  if (!bytes) {
    finish_text(request, 404, "Not Found", "text/plain");
    return;
  }
  // The vector is moved to the heap so GBytes can point at its memory without copying it. The free
  // function deletes it when the last GBytes reference goes, which can be after this function
  // returns.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  // The temporary string lives until the end of the full expression, so c_str stays valid for the
  // whole call to finish.
  finish(request, 200, std::string(mime_type_for(*path)).c_str(), body);
  g_bytes_unref(body);
}

// Reads the request body synchronously, in 64 KiB chunks, until a read returns zero or less. A
// request with no body stream gives an empty vector.
std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  g_object_unref(stream);
  return out;
}

// Works out who is calling and what it sent: identity comes from the sending view and from the
// headers, the arguments come from the body, and the result goes to the bridge together with a
// Responder that will finish the request later.
void handle_invoke(WindowState* state, WebKitURISchemeRequest* request) {
  CallOrigin origin;
  WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
  // Only the window's own view gets the window label. A request from any other view gets an empty
  // label and own_page false.
  const bool from_main = sender && sender == state->host->view;
  origin.window_label = from_main ? state->label : std::string();
  origin.own_page = from_main && is_own_uri(webkit_web_view_get_uri(sender));
  // The page_id is taken at request time, which ties the call to the document that made it.
  origin.page_id = state->host->page_id;

  Invocation call;
  std::string cmd;
  std::string content_type;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      // Header names are compared in lower case because HTTP names are case-insensitive. The key,
      // command and origin headers are consumed here. All other headers go into call.headers under
      // lowered names, and a repeated name keeps its last value.
      const std::string key = lower(name);
      if (key == "x-keyloft-key") {
        origin.presented_key = value;
      } else if (key == "x-keyloft-cmd") {
        // The command name arrives percent-encoded. If decoding fails, the command becomes empty.
        gchar* decoded = g_uri_unescape_string(value, nullptr);
        cmd = decoded ? decoded : "";
        g_free(decoded);
      } else if (key == "origin") {
        // A request that names another origin did not come from our page.
        if (std::string_view(value) != kOrigin) origin.own_page = false;
      } else {
        if (key == "content-type") content_type = value;
        call.headers[key] = value;
      }
    }
  }

  auto body = read_body(request);
  // This extra reference keeps the request alive until the posted closure finishes it, which can
  // be long after this handler returns. The unref inside that closure balances it.
  g_object_ref(request);
  auto queue = state->bridge->queue_ptr();
  Responder responder([request, queue](Answer answer) {
    // Answers may come from any thread; the request is finished on the main one.
    queue->post([request, answer = std::move(answer)] {
      // The HTTP status is always 200 and the outcome sits in the body, for example
      // {"ok":false,"error":...} for a failure.
      const nlohmann::ordered_json reply = answer.ok ? nlohmann::ordered_json{{"ok", true}, {"value", answer.value}}
                                             : nlohmann::ordered_json{{"ok", false}, {"error", answer.error}};
      finish_text(request, 200, json_text(reply), "application/json");
      g_object_unref(request);
    });
  });

  // A body that cannot be read as the command's arguments is rejected through the same responder,
  // so the request is still finished on the main queue and its reference released.
  if (auto error = read_call_body(cmd, content_type, std::move(body), call)) {
    responder.reject(*error);
    return;
  }
  // The bridge takes the responder; the request is finished whenever it, or whoever it passes the
  // responder to, answers.
  state->bridge->handle(cmd, origin, std::move(call), std::move(responder));
}

#ifdef KEYLOFT_AUTOMATION
// Test-variant endpoints: the native window's facts, and an emission made
// from a native thread. Never compiled into a release build.
bool serve_test_endpoint(WindowState* state, WebKitURISchemeRequest* request, std::string_view path) {
  // Reports the window's title, current size and whether an icon is set, for tests that check the
  // native window.
  if (path == "/__keyloft__/test/window") {
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(state->window), &width, &height);
    const char* title = gtk_window_get_title(GTK_WINDOW(state->window));
    const nlohmann::json facts{{"title", title ? title : ""}, {"width", width}, {"height", height},
                               {"hasIcon", gtk_window_get_icon(GTK_WINDOW(state->window)) != nullptr}};
    finish_text(request, 200, json_text(facts), "application/json");
    return true;
  }
  if (path == "/__keyloft__/test/bridge") {
    // Reports how many event listeners the bridge currently holds.
    finish_text(request, 200, json_text({{"listeners", state->bridge->events().listener_count()}}), "application/json");
    return true;
  }
  if (path == "/__keyloft__/test/emit") {
    // Page text like any other: bad input is answered, never ends the program.
    const auto body = read_body(request);
    const auto read = read_page_json({reinterpret_cast<const char*>(body.data()), body.size()});
    const auto& args = read.value;
    const bool valid = read && args.is_object() && args.contains("event") && args["event"].is_string();
    // A missing count defaults to 1. A count that is present but not an integer is refused by the
    // check below.
    const auto count = valid ? args.value("count", nlohmann::json(1)) : nlohmann::json();
    // The accepted range is 0 to 10000. For example, a count of 3 emits three events whose seq
    // values are 0, 1 and 2, each carrying the same payload.
    if (!valid || !count.is_number_integer() || count.get<std::int64_t>() < 0 || count.get<std::int64_t>() > 10000) {
      finish_text(request, 400, "bad request", "text/plain");
      return true;
    }
    // Everything the thread needs is captured by value, so the detached thread refers to neither
    // the request nor the stack frame. It emits from a thread other than the main one.
    std::thread([app = state->bridge->app_ptr(), event = args["event"].get<std::string>(),
                 payload = args.value("payload", nlohmann::json()), count = count.get<std::int64_t>()] {
      for (std::int64_t i = 0; i < count; ++i) app->emit(event, {{"seq", i}, {"data", payload}});
    }).detach();
    // The answer goes out at once, before the thread has necessarily emitted anything.
    finish_text(request, 200, "null", "application/json");
    return true;
  }
  return false;
}
#endif

// Routing order: a foreign URI gets 404; the invoke path needs POST and otherwise gets 405; in
// automation builds the test endpoints come next and answer any method; any other method except
// GET or HEAD gets 405; everything left is served as an asset.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_uri(uri)) {
    finish_text(request, 404, "Not Found", "text/plain");
    return;
  }
  // A request that reports no method is treated as GET.
  const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                 ? webkit_uri_scheme_request_get_http_method(request)
                                 : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kInvokePath) {
    if (method == "POST") {
      handle_invoke(state, request);
    } else {
      finish_text(request, 405, "Method Not Allowed", "text/plain");
    }
    return;
  }
#ifdef KEYLOFT_AUTOMATION
  if (path && serve_test_endpoint(state, request, path)) return;
#endif
  if (method != "GET" && method != "HEAD") {
    finish_text(request, 405, "Method Not Allowed", "text/plain");
    return;
  }
  serve_asset(state, request);
}

// The scheme must already be lower case; the caller lowers it before asking.
bool is_external_link(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// A failure to launch is only logged; the navigation has already been refused either way.
void open_externally(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_printerr("could not open %s: %s\n", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// Only navigation and new-window decisions are handled here. Returning FALSE for other types, such
// as response decisions, leaves them to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A URI with no scheme gives an empty string, which is never treated as an external link.
  gchar* scheme_raw = uri ? g_uri_parse_scheme(uri) : nullptr;
  const std::string scheme = scheme_raw ? lower(scheme_raw) : std::string();
  g_free(scheme_raw);

  // Only same-window navigation is allowed to load: to our own origin, about:blank or
  // about:srcdoc. A new-window action never loads inside the window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_own_uri(uri) || std::string_view(uri ? uri : "") == "about:blank" ||
       std::string_view(uri ? uri : "") == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links leave through the desktop's handler, never inside the window. A
  // same-window navigation must come from the user, so a script cannot
  // launch programs on its own.
  if (is_external_link(scheme) &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action))) {
    // Either way the navigation is ignored below, so the window itself never leaves our origin.
    open_externally(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Any response, including closing the box, destroys it.
void on_message_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// Only OK confirms; Cancel or closing the box declines. The unref balances the reference taken
// when the handler was connected.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Shows alert and confirm boxes as modal GTK dialogs titled with the product name. Prompt and
// other types return FALSE, so WebKit's default handling applies to them.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(state->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), state->context->config.product_name.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  if (confirm) {
    // The page waits for the answer; the window stays responsive meanwhile.
    g_signal_connect(box, "response", G_CALLBACK(on_confirm_response), webkit_script_dialog_ref(dialog));
  } else {
    // Not keeping a reference closes the page's alert at once.
    g_signal_connect(box, "response", G_CALLBACK(on_message_response), nullptr);
  }
  gtk_widget_show(box);
  return TRUE;
}

// Only a commit in the window's own view counts. The old page_id is reported as gone before the
// increment, so for example committing a load on page 3 reports 3 and moves to 4, and a late
// result addressed to 3 is then dropped by the page sink.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || view != state->host->view) return;
  // A new document: the old one's listeners and channels are gone.
  state->bridge->page_gone(state->host->page_id);
  ++state->host->page_id;
}

// The view may already have been cleared by on_destroy when the timer fires. Returning
// G_SOURCE_REMOVE makes this timer fire only once.
gboolean reload_after_pause(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->host->view) webkit_web_view_reload(state->host->view);
  return G_SOURCE_REMOVE;
}

// The page is gone with its process: drop what the native side held for it
// as for a reload, then bring it back, or say so instead of a blank window.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // This is the same reset a committed load performs, so results meant for the dead page are not
  // delivered to the reloaded one.
  auto* state = static_cast<WindowState*>(data);
  state->bridge->page_gone(state->host->page_id);
  ++state->host->page_id;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                        : "was ended";
  switch (state->recovery.on_terminated(WebProcessRecovery::Clock::now())) {
    case WebProcessRecovery::Action::reload_now:
      g_printerr("the page's web process %s; reloading the page\n", why);
      webkit_web_view_reload(view);
      break;
    case WebProcessRecovery::Action::reload_after_pause:
      g_printerr("the page's web process %s again; reloading the page after a pause\n", why);
      // The pause's count is passed as g_timeout_add's interval in milliseconds. State is a safe
      // timer argument here only because it is never freed.
      g_timeout_add(static_cast<guint>(WebProcessRecovery::kPause.count()), reload_after_pause, state);
      break;
    case WebProcessRecovery::Action::show_error:
      g_printerr("the page's web process %s again; showing the error text\n", why);
      gtk_stack_set_visible_child_name(GTK_STACK(state->surface), "error");
      break;
  }
}

// Returning null refuses every request from the page to open a new web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Clearing the view stops make_page_sink and reload_after_pause from touching it. Quitting the
// main loop lets run_window_loop return.
void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->bridge->page_gone(state->host->page_id);
  state->host->view = nullptr;
  gtk_main_quit();
}

#ifdef KEYLOFT_AUTOMATION
// WebDriver closes the window through the view; pages cannot close it (the
// release build ignores window.close()).
void on_view_close(WebKitWebView*, gpointer data) {
  // Destroying the window runs on_destroy, which ends the main loop.
  auto* state = static_cast<WindowState*>(data);
  if (state->window) gtk_widget_destroy(state->window);
}

// Reports for the window suite, which loses its WebDriver session when the
// page's process dies. Connected after the window's own handlers.
void on_test_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  // Connected after on_web_process_terminated, so the count printed is the one left after
  // page_gone.
  auto* state = static_cast<WindowState*>(data);
  g_printerr("window-test: page process ended; %zu listeners left\n", state->bridge->events().listener_count());
}

void on_test_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_printerr("window-test: page loaded\n");
}

// The automation session drives the window's existing view instead of getting a new one.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  return state->host->view;
}

// Reports the product name and package version to the WebDriver session.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->context->config.product_name.c_str());
  const auto& v = state->context->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), state);
}
#endif

}  // namespace

// A delivery is dropped when the view is gone or the page has changed since the call. For example,
// callback 7 with argument {"a":1} runs
// "window.__KEYLOFT_INTERNALS__&&window.__KEYLOFT_INTERNALS__.__deliver(7,{"a":1});". The && guard
// makes it silent when the page has no internals object, and the evaluation's result is not
// awaited.
PageSink make_page_sink(std::shared_ptr<PageHost> host) {
  return [host](std::uint64_t page_id, std::uint32_t callback, const nlohmann::ordered_json& argument) {
    if (!host->view || host->page_id != page_id) return;
    const std::string script = "window.__KEYLOFT_INTERNALS__&&window.__KEYLOFT_INTERNALS__.__deliver(" +
                               std::to_string(callback) + "," + json_text(argument) + ");";
    webkit_web_view_evaluate_javascript(host->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  };
}

// Only the first configured window is used. The function throws when no window is configured or
// when creating the context, view or window fails; otherwise it blocks in gtk_main and returns 0
// after the window is destroyed.
int run_window_loop(const GeneratedContext& context, Bridge& bridge, std::shared_ptr<PageHost> host) {
  if (context.config.windows.empty()) throw std::runtime_error("no window configured");
  const WindowConfig& config = context.config.windows.front();
  // Lives for the rest of the process, like the window.
  auto* state = new WindowState{&context, &bridge, std::move(host), nullptr, config.label, nullptr, {}};

  // Site data and cache are kept under the user's data and cache directories, in a folder named by
  // the app identifier, so each identifier has its own storage.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), context.config.identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context.config.identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                          "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (!web_context) throw std::runtime_error("cannot create the web context");

  const std::string scheme(kScheme);
  // No destroy notify is given, which matches a state that is never freed.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Treating the scheme as secure and CORS-enabled gives our pages a secure context and lets them
  // fetch the invoke path.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#ifdef KEYLOFT_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), state);
  const gboolean automated = TRUE;
#else
  const gboolean automated = FALSE;
#endif

  // Page scripts go into our own documents only (top frame, our origin).
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Scripts are injected only into top frames whose URI starts with our origin, at document start,
  // so the bridge exists before any page script runs.
  const std::string allow_pattern = own_prefix() + "*";
  const gchar* allow_list[] = {allow_pattern.c_str(), nullptr};
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(bridge_script(bridge.invoke_key()));
  // Plugins with an empty page script add nothing.
  for (const auto& plugin : bridge.plugins()) {
    if (!plugin.page_script.empty()) add_script(plugin.page_script);
  }

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                                   content, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  if (!view_widget) throw std::runtime_error("cannot create the web view");
  auto* view = WEBKIT_WEB_VIEW(view_widget);
  // The view is set on the host before any load starts, so results can be delivered to the first
  // document.
  state->host->view = view;

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Together with on_create, this stops scripts from opening windows on their own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) throw std::runtime_error("cannot create the window");
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  // The icon is set only when the buffer holds exactly width*height*4 RGBA bytes; for example, a
  // 32x32 icon needs 4096 bytes. The pixels are not copied, so context.icon must outlive the icon.
  if (context.icon.width > 0 &&
      context.icon.rgba.size() == static_cast<std::size_t>(context.icon.width) * context.icon.height * 4) {
    GBytes* pixels = g_bytes_new_static(context.icon.rgba.data(), context.icon.rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, context.icon.width,
                                                context.icon.height, context.icon.width * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  // The web view fills the window; the plain error text stands in for it
  // when its process cannot be kept running.
  GtkWidget* surface = gtk_stack_new();
  state->surface = surface;
  // "page" is added first, so it is the stack's visible child from the start.
  gtk_stack_add_named(GTK_STACK(surface), view_widget, "page");
  GtkWidget* error_text = gtk_label_new(WebProcessRecovery::kErrorText);
  gtk_label_set_line_wrap(GTK_LABEL(error_text), TRUE);
  gtk_label_set_selectable(GTK_LABEL(error_text), TRUE);
  gtk_stack_add_named(GTK_STACK(surface), error_text, "error");
  gtk_container_add(GTK_CONTAINER(window), surface);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state);
#ifdef KEYLOFT_AUTOMATION
  // The test handlers are connected after the window's own handlers for the same signals, so they
  // run after them.
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_test_web_process_terminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_test_load_changed), state);
#endif

  // The start page is served at the root too, where the page router expects it.
  const std::string start = config.url == "index.html" ? own_prefix() : own_prefix() + config.url;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  // The window is raised only when configured to be, but the view always takes keyboard focus.
  if (config.focus) gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view_widget);

  // Returns only after on_destroy calls gtk_main_quit.
  gtk_main();
  return 0;
}

}  // namespace keyloft::shell
