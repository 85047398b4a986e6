/*
 * Routes every request of the window's scheme through on_scheme_request. A foreign URI gets 404,
 * and a cross-origin OPTIONS gets a preflight answer. A POST to the invoke path goes to the
 * bridge; anything else tries file routes, then automation endpoints, then the asset table, in
 * that order. Every answer goes out through respond_stream, which adds no-store caching and, when
 * pages come from another origin, the headers that let that origin read it. serve_scheme sets that
 * origin and registers the handler with the WindowState behind it.
 */
#include "window/scheme.hpp"

#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

#include "window/assets.hpp"
#include "window/automation.hpp"
#include "shell/call_body.hpp"
#include "window/file_stream.hpp"
#include "window/glib_ptr.hpp"
#include "window/page_scripts.hpp"

namespace keyloft::shell {

namespace {

using ExtraHeaders = std::initializer_list<std::pair<const char*, std::string>>;

// Set when the pages come from another origin than our scheme (a development
// build): the bridge's requests are then cross-origin, and every answer lets
// that one origin read it. Nothing else is let in: the calls still pass the
// key, sender and permission checks.
const std::string* g_cross_page_origin = nullptr;

// The same length becomes the response's stream length and its Content-Length, so a ranged file
// answer declares the slice length, not the file size.
void respond_stream(WebKitURISchemeRequest* request, guint status, const char* content_type, GInputStream* stream,
                    std::int64_t length, ExtraHeaders extra = {}) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_set_content_length(headers, length);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name, value.c_str());
  if (g_cross_page_origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", g_cross_page_origin->c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, ETag");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
             ExtraHeaders extra = {}) {
  // The answer's length is the byte count of `body`.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  respond_stream(request, status, content_type, stream.get(), static_cast<std::int64_t>(g_bytes_get_size(body)), extra);
}

void serve_asset(WindowState* state, WebKitURISchemeRequest* request) {
  // A path with no asset mapping and an asset that fails to load both end in 404.
  const auto path = asset_path_for(webkit_uri_scheme_request_get_path(request));
  auto bytes = path ? load_asset(*state->context->assets, *path) : std::nullopt;
  if (!bytes) {
    respond_text(request, 404, "Not Found", "text/plain");
    return;
  }
  // The bytes move to the heap so the GBytes can wrap them without a copy; the free function
  // deletes the vector when the GBytes is freed.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytesPtr body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
  // The MIME type is copied into a std::string for a NUL-terminated c_str, which lives until the
  // end of this full expression.
  respond(request, 200, std::string(mime_type_for(*path)).c_str(), body.get());
}

// Who sent the request: the sending web view, its document and the key and
// origin headers. Other headers go to `other` (names lower-case) when given.
CallOrigin request_origin(WindowState* state, WebKitURISchemeRequest* request,
                          std::map<std::string, std::string>* other = nullptr) {
  CallOrigin origin;
  WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
  // Only this window's own view counts; from any other view the label is empty and own_page stays
  // false.
  const bool from_main = sender && sender == state->host->view;
  origin.window_label = from_main ? state->label : std::string();
  const ShellConfig& config = state->context->config;
  // own_page starts true only when the sender shows one of our pages; an Origin header naming
  // anything else clears it, and a request with no Origin header keeps it.
  origin.own_page = from_main && is_page_uri(config, webkit_web_view_get_uri(sender));
  origin.page_id = state->host->page_id;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // Without headers no key is presented.
  if (!headers) return origin;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    // Names are lowered, so "X-Keyloft-Key" matches in any case; a repeated header keeps its last
    // value in `other`.
    std::string key = ascii_lower(name);
    if (key == "x-keyloft-key") {
      origin.presented_key = value;
    } else if (key == "origin") {
      // A request that names another origin did not come from our page.
      if (value != page_origin(config)) origin.own_page = false;
    } else if (other) {
      (*other)[std::move(key)] = value;
    }
  }
  return origin;
}

void handle_invoke(WindowState* state, WebKitURISchemeRequest* request) {
  Invocation call;
  const CallOrigin origin = request_origin(state, request, &call.headers);
  std::string cmd;
  // The command name arrives percent-escaped; a broken escape decodes to null and leaves the
  // command empty. The header is erased so the call's headers do not carry it.
  if (auto it = call.headers.find("x-keyloft-cmd"); it != call.headers.end()) {
    GCharPtr decoded(g_uri_unescape_string(it->second.c_str(), nullptr));
    cmd = decoded ? decoded.get() : "";
    call.headers.erase(it);
  }
  std::string content_type;
  if (auto it = call.headers.find("content-type"); it != call.headers.end()) content_type = it->second;

  auto body = read_request_body(request);
  auto queue = state->bridge->queue_ptr();
  // The request is kept until its answer is written.
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), GObjectUnref());
  Responder responder([held, queue](Answer answer) {
    // Answers may come from any thread; the request is finished on the main one.
    queue->post([held, answer = std::move(answer)] {
      // The HTTP status is 200 either way; success or failure is told by "ok" in the JSON body.
      const nlohmann::ordered_json reply = answer.ok ? nlohmann::ordered_json{{"ok", true}, {"value", answer.value}}
                                                     : nlohmann::ordered_json{{"ok", false}, {"error", answer.error}};
      respond_text(held.get(), 200, json_text(reply), "application/json");
    });
  });

  // A body that cannot be read as the call's input is rejected through the responder, so the
  // request is still finished and the bridge never sees the call.
  if (auto error = read_call_body(cmd, content_type, std::move(body), call)) {
    responder.reject(*error);
    return;
  }
  state->bridge->handle(cmd, origin, std::move(call), std::move(responder));
}

// A file route's GET: the file as a stream with its length, or the refusal
// or resolver error as text. False when no route claims the path.
bool serve_file_route(WindowState* state, WebKitURISchemeRequest* request, const char* path) {
  // A path with broken escapes goes on as sent: no resolver knows such a name.
  GCharPtr decoded(g_uri_unescape_string(path, nullptr));
  // No answer means no route claims the path, and the caller then tries automation and assets.
  auto answer = state->bridge->resolve_file(decoded ? decoded.get() : path, request_origin(state, request));
  if (!answer) return false;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The method is checked only once a route has claimed the path; a missing method counts as GET.
  if (method && std::string_view(method) != "GET") {
    respond_text(request, 405, "Method Not Allowed", "text/plain");
    return true;
  }
  // A refusal or resolver error carries its own status and text.
  if (answer->status != 200) {
    respond_text(request, answer->status, answer->text, "text/plain");
    return true;
  }
  // From here the stream owns the file.
  auto opened = open_file_stream(std::move(answer->file));
  if (!opened) {
    respond_text(request, 404, "Not Found", "text/plain");
    return true;
  }
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_text = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
  // For a 20 MiB file asked "bytes=0-", the answer is 206 with the first 8 MiB and "bytes
  // 0-8388607/20971520"; the reader then asks from 8388608.
  const RangeAnswer slice =
      answer_range(range_text ? std::optional<std::string_view>(range_text) : std::nullopt, opened->size);
  // The quoted tag goes with every answer, 416 included, so a reader can tell that its slices no
  // longer come from one file.
  const std::string tag = "\"" + opened->tag + "\"";
  if (slice.status == 416) {
    const std::string text = "Range Not Satisfiable";
    GBytesPtr body(g_bytes_new(text.data(), text.size()));
    respond(request, 416, "text/plain", body.get(), {{"Content-Range", slice.content_range}, {"ETag", tag}});
    return true;
  }
  // Narrowed before the response starts reading; for a 200 the range covers the whole file.
  limit_file_stream(*opened, slice.range);
  // A whole answer advertises ranges; a slice names its place in the file instead.
  if (slice.status == 200) {
    respond_stream(request, 200, "application/octet-stream", opened->stream.get(), slice.range.length,
                   {{"Accept-Ranges", "bytes"}, {"ETag", tag}});
  } else {
    respond_stream(request, slice.status, "application/octet-stream", opened->stream.get(), slice.range.length,
                   {{"Content-Range", slice.content_range}, {"ETag", tag}});
  }
  return true;
}

// The check before a cross-origin call or file route GET with the bridge's headers.
void answer_preflight(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* wanted = asked ? soup_message_headers_get_one(asked, "Access-Control-Request-Headers") : nullptr;
  GBytesPtr body(g_bytes_new(nullptr, 0));
  // The allowed headers echo whatever the browser asked for, or an empty value when it asked for
  // none.
  respond(request, 204, "text/plain", body.get(),
          {{"Access-Control-Allow-Methods", "GET, POST"}, {"Access-Control-Allow-Headers", wanted ? wanted : ""}});
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Requests whose URI is_own_uri rejects get 404 before any routing.
  if (!is_own_uri(uri)) {
    respond_text(request, 404, "Not Found", "text/plain");
    return;
  }
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method is treated as GET.
  const std::string method = raw_method ? raw_method : "GET";
  // Without a cross-page origin, OPTIONS falls through and ends in 405 unless a route or
  // automation endpoint answers it.
  if (method == "OPTIONS" && g_cross_page_origin) {
    answer_preflight(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kInvokePath) {
    if (method == "POST") {
      handle_invoke(state, request);
    } else {
      respond_text(request, 405, "Method Not Allowed", "text/plain");
    }
    return;
  }
  // File routes come first, so a route that claims a path shadows any asset of the same path.
  if (path && serve_file_route(state, request, path)) return;
  if (path && automation_serve(state, request, path)) return;
  if (method != "GET" && method != "HEAD") {
    respond_text(request, 405, "Method Not Allowed", "text/plain");
    return;
  }
  serve_asset(state, request);
}

}  // namespace

void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text, const char* type) {
  // g_bytes_new copies the text, so the caller's string need not outlive the answer.
  GBytesPtr body(g_bytes_new(text.data(), text.size()));
  respond(request, status, type, body.get());
}

// Reads the whole body synchronously in 64 KiB chunks; a read error ends the loop the same way end
// of stream does, keeping what was read so far.
std::vector<std::uint8_t> read_request_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

void serve_scheme(WebKitWebContext* context, WindowState* state) {
  // Static, so the pointer stored below stays valid for the whole run; it is computed from the
  // first call's config only.
  static const std::string pages = page_origin(state->context->config);
  // When pages come from our own origin the pointer stays null and no cross-origin headers are
  // sent.
  if (pages != kOrigin) g_cross_page_origin = &pages;
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registered as secure and CORS-enabled so pages can fetch from the scheme with the bridge's
  // headers.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace keyloft::shell
