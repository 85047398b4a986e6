// The product's side of the window-test hooks: no automation, no endpoints.

#include "window/automation.hpp"

namespace keyloft::shell {

bool automation_enabled() { return false; }
void automation_prepare_context(WebKitWebContext*, WindowState*) {}
void automation_attach_view(WebKitWebView*, WindowState*) {}
bool automation_serve(WindowState*, WebKitURISchemeRequest*, std::string_view) { return false; }

}  // namespace keyloft::shell
