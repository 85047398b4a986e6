#include "lib/dispatch.hpp"

#include <exception>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>

#include "lib/diagnostics.hpp"

namespace keyloft {

namespace {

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
                               shell::AppHandle& app, ArgRules rules) {
  const CommandArgs args(call, rules);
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

void run_command(const Command& command, shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app,
                 Runtime* rt, ArgRules rules) {
  if (command.mode == RunMode::Responding) {
    // Argument and state errors answer the call; any other failure is the
    // bridge's to report, as for every router.
    try {
      command.respond(CommandArgs(call, rules), call, responder, app);
    } catch (const CommandError& e) {
      responder.reject(e.what());
    }
    return;
  }
  if (command.mode != RunMode::Task) {
    responder.respond(run_sync(command.sync, CommandArgs(call, rules), app));
    return;
  }
  asio::co_spawn((rt != nullptr ? *rt : runtime()).context(),
                 run_task(command.task, std::move(call), std::move(responder), app, rules),
                 [](std::exception_ptr error) {
                   if (error) detail::report_task_exception(error);
                 });
}

}  // namespace keyloft
