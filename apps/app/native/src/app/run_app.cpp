#include "app/run_app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "audio/stream/audio_state.hpp"
#include "ble-plugin/src/lib.hpp"
#include "app/app_commands.hpp"
#include "app/file_routes.hpp"
#include "app/page_gone.hpp"
#include "lib/diagnostics.hpp"
#include "lib/runtime.hpp"
#include "midi/engine/midi_state.hpp"
#include "permissions/acl.hpp"
#include "plugins/plugins.hpp"
#include "shell/app_listeners.hpp"
#include "window/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/invoke_key.hpp"
#include "window/window.hpp"

namespace keyloft {

namespace {

// Start-up failures are broken invariants: report and abort, nothing unwinds.
[[noreturn]] void fail(const std::string& report) {
  std::fflush(stdout);
  diagnostic_line(report);
  std::abort();
}

struct ContextJob {
  std::optional<shell::GeneratedContext> context;
  std::string error;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = build_app_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure while building the application context";
  }
  return nullptr;
}

// The tables and configuration are built on their own thread with a large
// stack, joined at once.
shell::GeneratedContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fail(job.error);
  return std::move(*job.context);
}

}  // namespace

shell::GeneratedContext build_app_context() {
  install_app_permissions();
  (void)acl::tables();  // resolve the permission tables here, not on the first call
  return shell::create_generated_context(shell::page_assets(), [](std::string_view window, std::string_view key) {
    return acl::check_command(window, key, acl::Origin::Local);
  });
}

void run_app() {
  // 1. The builder: this run's invoke key and the page scripts made from it.
  std::string key;
  try {
    key = shell::make_invoke_key();
  } catch (const std::exception& e) {
    fail(e.what());
  }
  auto host = std::make_shared<shell::PageHost>();
  auto queue = std::make_shared<shell::MainQueue>();
  // Lives until the process exits.
  auto* bridge = new shell::Bridge(std::move(key), queue, shell::make_page_sink(host));

  // 2. The async run-time starts here, on the Bluetooth LE plug-in's
  //    initialisation (its empty handler: no bus, no adapter yet).
  (void)runtime();
  auto wendle = ble::wendle_init();

  // 3. Plug-ins in registration order, then the shell's application and
  //    path areas.
  bridge->add_plugin(std::move(wendle));
  bridge->add_plugin(plugins::make_dialog_plugin());
  bridge->add_plugin(plugins::make_fs_plugin());
  bridge->add_plugin(plugins::make_opener_plugin());
  bridge->add_plugin(shell::with_app_listeners(plugins::make_app_plugin()));
  bridge->add_plugin(plugins::make_path_plugin());

  // 4. AudioState (the sound worker "piano-audio") and 5. MidiState.
  {
    auto audio = audio::create_audio_state();
    if (!audio) fail(audio.error());
    bridge->app().manage(std::make_shared<audio::AudioState>(*audio));
    bridge->app().manage(std::make_shared<midi::MidiState>());
  }

  // 6. The application's command handler, silence when a page goes, and the
  //    file routes pages fetch large bytes from.
  bridge->set_app_handler([](shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app) {
    return dispatch_app_command(call, responder, app);
  });
  install_page_gone_silence(*bridge);
  install_file_routes(*bridge);

  // 7. Configuration, asset table and permission tables.
  auto* context = new shell::GeneratedContext(build_context_on_big_stack());
  bridge->set_acl(context->acl);

  // 8. The toolkit, then the plug-ins' set-up.
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string report = "Failed to initialize gtk backend!";
    if (error) report += std::string(": ") + error->message;
    fail(report);
  }
  if (auto failure = bridge->setup_plugins()) fail("error while running keyloft application: " + *failure);

  // 9. The window and the main loop.
  int code = 0;
  try {
    code = shell::run_window_loop(*context, *bridge, host);
  } catch (const std::exception& e) {
    fail(std::string("Failed to setup app: ") + e.what());
  }
  std::cout.flush();
  std::fflush(nullptr);
  // Worker threads are never joined; leave without running static destructors under them.
  std::_Exit(code);
}

}  // namespace keyloft
