#pragma once
// The window "main": a GTK window whose whole surface is a web view showing
// the pages from the asset table through our own URI scheme (a development
// build: from the page development server), with the call endpoint of the
// bridge on our scheme. Its parts: scheme.hpp (serving
// the scheme and the invoke endpoint), navigation.hpp (navigation and dialog
// policy), web_process_recovery.hpp (a dead web process), automation.hpp
// (window-test support, in the test variant only), window_state.hpp (what
// they share). Page scripts are .js files in page-scripts/, packed at build time.

#include <cstdint>
#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "window/context.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace keyloft::shell {

// The web view currently showing pages, and the id of the document in it.
struct PageHost {
  WebKitWebView* view = nullptr;
  std::uint64_t page_id = 0;
};

// Delivers native-to-page callbacks into the host's current document.
PageSink make_page_sink(std::shared_ptr<PageHost> host);

// Creates the window and its web view (GTK must be initialised) and runs the
// main loop until the last window closes. Returns the loop's exit code.
// Throws std::runtime_error when the window cannot be set up.
int run_window_loop(const GeneratedContext& context, Bridge& bridge, std::shared_ptr<PageHost> host);

}  // namespace keyloft::shell
