#pragma once
// Where the window may go and what script dialogs look like: navigation stays
// on our own pages; web and mail links leave through the desktop's handler
// (a same-window one only on a user gesture); no page opens a window; alert
// and confirm become GTK message boxes that never block the page's thread.
// Main thread.

#include <webkit2/webkit2.h>

#include "window/window_state.hpp"

namespace keyloft::shell {

void attach_navigation_policy(WebKitWebView* view, WindowState* state);

}  // namespace keyloft::shell
