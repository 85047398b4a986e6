#pragma once
// Window-test support: WebDriver automation of the window, test endpoints on
// our scheme ("/__keyloft__/test/..."), a full garbage collection the page
// can ask for (web-extension/), and progress lines on stderr for the window
// suite. Only the test variant (KEYLOFT_AUTOMATION=ON) links
// automation.cpp; the product links automation_off.cpp, where every hook does
// nothing. Main thread.

#include <webkit2/webkit2.h>

#include <string_view>

#include "window/window_state.hpp"

namespace keyloft::shell {

// True in the test variant: the web view is created controlled by automation.
bool automation_enabled();

// Lets WebDriver start sessions on the context and has its web process load
// the test variant's extension (`__keyloftCollectGarbage()` in the page).
void automation_prepare_context(WebKitWebContext* context, WindowState* state);

// Connects the test variant's handlers to the view (after the window's own).
void automation_attach_view(WebKitWebView* view, WindowState* state);

// Answers a test endpoint; false when `path` is none (always in the product).
bool automation_serve(WindowState* state, WebKitURISchemeRequest* request, std::string_view path);

}  // namespace keyloft::shell
