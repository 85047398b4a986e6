#pragma once
// Native start-up: assembles the shell (invoke key, plug-ins, managed state,
// command handler, generated context), opens the window and runs the main
// loop. Every start-up failure is reported on stderr and aborts the process.

#include "window/context.hpp"

namespace keyloft {

// Called once, on the main thread, by main(). Never returns: the process
// exits with the loop's exit code when the last window has closed.
[[noreturn]] void run_app();

// Body of the configuration thread: the generated context with the page
// assets and the permission tables.
shell::GeneratedContext build_app_context();

}  // namespace keyloft
