/*
 * Serves the app's custom URI scheme inside WebKit. Other URIs get 404. POSTs to the invoke path
 * become bridge calls, with origin, key, command and headers gathered from the request and the
 * answer written back as JSON. Automation paths come next, and other GET or HEAD requests are
 * served from the bundled assets. Each response carries Cache-Control no-store.
 */
#include "shell/scheme.hpp"

#include <string_view>

#include "shell/assets.hpp"
#include "shell/automation.hpp"
#include "shell/call_body.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/page_scripts.hpp"

namespace keyloft::shell {

namespace {

void respond(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body) {
  // The body is streamed from the GBytes with its exact length given up front.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_asset(WindowState* state, WebKitURISchemeRequest* request) {
  const auto path = asset_path_for(webkit_uri_scheme_request_get_path(request));
  auto bytes = path ? load_asset(*state->context->assets, *path) : std::nullopt;
  if (!bytes) {
    respond_text(request, 404, "Not Found", "text/plain");
    return;
  }
  // The vector moves to the heap and the GBytes borrows its buffer, deleting the vector with the
  // last reference, so the asset is not copied again.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytesPtr body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
  respond(request, 200, std::string(mime_type_for(*path)).c_str(), body.get());
}

void handle_invoke(WindowState* state, WebKitURISchemeRequest* request) {
  CallOrigin origin;
  WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
  // Only the window's own web view gets a label. own_page also needs that view's current URI to be
  // ours and any Origin header to equal kOrigin.
  const bool from_main = sender && sender == state->host->view;
  origin.window_label = from_main ? state->label : std::string();
  origin.own_page = from_main && is_own_uri(webkit_web_view_get_uri(sender));
  // The page id is read now, so the call belongs to the document current when it arrived.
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
      // Header names are compared lower-case. The key, command and Origin headers stay out of
      // call.headers, and every other header, Content-Type included, is copied there.
      const std::string key = ascii_lower(name);
      if (key == "x-keyloft-key") {
        origin.presented_key = value;
      } else if (key == "x-keyloft-cmd") {
        // The command name is percent-decoded; an escape GLib rejects gives null, leaving cmd
        // empty.
        GCharPtr decoded(g_uri_unescape_string(value, nullptr));
        cmd = decoded ? decoded.get() : "";
      } else if (key == "origin") {
        // A request that names another origin did not come from our page.
        if (std::string_view(value) != kOrigin) origin.own_page = false;
      } else {
        if (key == "content-type") content_type = value;
        call.headers[key] = value;
      }
    }
  }

  auto body = read_request_body(request);
  auto queue = state->bridge->queue_ptr();
  // The request is kept until its answer is written.
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), GObjectUnref());
  Responder responder([held, queue](Answer answer) {
    // Answers may come from any thread; the request is finished on the main one.
    queue->post([held, answer = std::move(answer)] {
      // Failures travel inside the JSON under HTTP 200, as {"ok":true,"value":v} or
      // {"ok":false,"error":text}.
      const nlohmann::ordered_json reply = answer.ok ? nlohmann::ordered_json{{"ok", true}, {"value", answer.value}}
                                                     : nlohmann::ordered_json{{"ok", false}, {"error", answer.error}};
      respond_text(held.get(), 200, json_text(reply), "application/json");
    });
  });

  // A body error is answered here, so the bridge never sees the call.
  if (auto error = read_call_body(cmd, content_type, std::move(body), call)) {
    responder.reject(*error);
    return;
  }
  state->bridge->handle(cmd, origin, std::move(call), std::move(responder));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_uri(uri)) {
    respond_text(request, 404, "Not Found", "text/plain");
    return;
  }
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  // A request with no method is treated as GET.
  const std::string method = raw_method ? raw_method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kInvokePath) {
    if (method == "POST") {
      handle_invoke(state, request);
    } else {
      respond_text(request, 405, "Method Not Allowed", "text/plain");
    }
    return;
  }
  // Automation routes are tried before the method check, so they see every method.
  if (path && automation_serve(state, request, path)) return;
  if (method != "GET" && method != "HEAD") {
    respond_text(request, 405, "Method Not Allowed", "text/plain");
    return;
  }
  serve_asset(state, request);
}

}  // namespace

void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text, const char* type) {
  // The text is copied into the GBytes, so the caller's string may go right after.
  GBytesPtr body(g_bytes_new(text.data(), text.size()));
  respond(request, status, type, body.get());
}

std::vector<std::uint8_t> read_request_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    // Reads 64 KiB at a time. A read error, whose GError is discarded, ends the loop like end of
    // stream and keeps the bytes read so far.
    gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

void serve_scheme(WebKitWebContext* context, WindowState* state) {
  const std::string scheme(kScheme);
  // No destroy function is given, so `state` must outlive the web context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace keyloft::shell
