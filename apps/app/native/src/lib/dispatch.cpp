#include "lib/dispatch.hpp"

#include <exception>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>

#include "audio/commands.hpp"
#include "lib/diagnostics.hpp"
#include "lib/platform.hpp"
#include "midi/commands.hpp"

namespace keyloft {

namespace {

// The application's commands. To add one, add its row here (any order) in
// the change that builds its handler: answered_in_place / on_main_thread /
// as_task (see dispatch.hpp).
constexpr CommandTable kAppCommands{std::array{
    answered_in_place("install_apk", commands::install_apk),
    answered_in_place("platform_capabilities", commands::platform_capabilities),
    answered_in_place("cancel_download_pending_update", commands::cancel_download_pending_update),
    on_main_thread("device_diagnostics", commands::device_diagnostics),
    on_main_thread("set_system_bar_appearance", commands::set_system_bar_appearance),
    answered_in_place("midi_send", midi::commands::send),
    answered_in_place("audio_blip", audio::commands::blip),
    answered_in_place("audio_note_off", audio::commands::note_off),
    answered_in_place("audio_set_muted", audio::commands::set_muted),
    answered_in_place("audio_set_volume", audio::commands::set_volume),
    on_main_thread("audio_ensure", audio::commands::ensure),
    on_main_thread("audio_note_on", audio::commands::note_on),
    on_main_thread("audio_all_off", audio::commands::all_off),
    on_main_thread("audio_list_output_devices", audio::commands::list_output_devices),
    on_main_thread("audio_set_output_device", audio::commands::set_output_device),
    on_main_thread("midi_list_ports", midi::commands::list_ports),
    on_main_thread("midi_connect", midi::commands::connect),
    on_main_thread("midi_disconnect", midi::commands::disconnect),
}};

// A handler that throws something other than CommandError has a bug; the
// page still gets an answer and the failure a diagnostic line.
shell::Answer unexpected_failure(std::string_view command, const char* what) {
  std::string text = "command ";
  text.append(command).append(" failed: ").append(what);
  diagnostic_line(text);
  return shell::Answer::failure(std::move(text));
}

shell::Answer run_sync(SyncHandler handler, const CommandArgs& args, shell::AppHandle& app) {
  try {
    return handler(args, app);
  } catch (const CommandError& e) {
    return shell::Answer::failure(e.what());
  } catch (const std::exception& e) {
    return unexpected_failure(args.command(), e.what());
  }
}

// The body of a command task: owns the call and the responder until it ends.
asio::awaitable<void> run_task(TaskHandler handler, shell::Invocation call, shell::Responder responder,
                               shell::AppHandle& app) {
  const CommandArgs args(call);
  shell::Answer answer;
  try {
    answer = co_await handler(args, app);
  } catch (const CommandError& e) {
    answer = shell::Answer::failure(e.what());
  } catch (const std::exception& e) {
    answer = unexpected_failure(args.command(), e.what());
  }
  responder.respond(std::move(answer));
}

}  // namespace

void run_command(const Command& command, shell::Invocation& call, shell::Responder& responder,
                 shell::AppHandle& app, Runtime* rt) {
  if (command.mode != RunMode::Task) {
    responder.respond(run_sync(command.sync, CommandArgs(call), app));
    return;
  }
  asio::co_spawn((rt != nullptr ? *rt : runtime()).context(), run_task(command.task, std::move(call), std::move(responder), app),
                 [](std::exception_ptr error) {
                   if (error) detail::report_task_exception(error);
                 });
}

bool dispatch_app_command(shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app) {
  return dispatch_command(kAppCommands, call, responder, app);
}

std::span<const Command> app_commands() { return kAppCommands.rows(); }

}  // namespace keyloft
