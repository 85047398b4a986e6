#pragma once
// Serving our own URI scheme: every page file from the asset table, the
// bridge's invoke endpoint (a POST to kInvokePath, answered as JSON) and the
// bridge's file routes (a GET answered with the file as a stream, or 403/404
// with the refusal or error text; a Range header gets one bounded slice as a
// 206, or 416 when it is malformed or outside the file; every slice passes the
// route's checks again). Runs on the main thread; command answers
// may come from any thread and are hopped back to it. Texts: "Not Found"
// (404), "Method Not Allowed" (405), "Range Not Satisfiable" (416). When the
// pages come from elsewhere (a development build) these requests are
// cross-origin: the answers let that one origin read them and the browser's
// preflight check (OPTIONS) is answered.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "window/window_state.hpp"

namespace keyloft::shell {

// Registers the scheme on the context (secure, CORS-enabled) with `state`'s
// asset table and bridge behind it.
void serve_scheme(WebKitWebContext* context, WindowState* state);

// Building blocks the test variant's endpoints share.
void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text, const char* type);
std::vector<std::uint8_t> read_request_body(WebKitURISchemeRequest* request);

}  // namespace keyloft::shell
