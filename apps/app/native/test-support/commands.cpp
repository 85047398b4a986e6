/*
 * Builds an Invocation for the main window from a command name, a JSON body and the extras, then
 * passes it to a router with a Responder whose answer fulfils a promise. When the router takes the
 * call, the test thread waits up to extras.wait for that answer; when it declines, only whether it
 * answered anyway is recorded.
 */
#include "test-support/commands.hpp"

#include <future>
#include <memory>

namespace keyloft::testing {

namespace {

CallResult run(const shell::CommandRouter& router, shell::AppHandle& app, shell::Invocation call,
               const CallExtras& extras) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  // The promise is shared, so a Responder copy the router keeps can still set it after run
  // returns.
  shell::Responder responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
  CallResult result;
  result.routed = router(call, responder, app);
  if (!result.routed) {
    result.unrouted_but_answered = responder.answered();
    return result;
  }
  responder = shell::Responder();  // drop our handle: a router that kept none has answered
  if (future.wait_for(extras.wait) == std::future_status::ready) result.answer = future.get();
  return result;
}

shell::Invocation make_call(std::string plugin, const std::string& command, nlohmann::json args, CallExtras& extras) {
  shell::Invocation call;
  call.window_label = "main";
  call.plugin = std::move(plugin);
  call.command = command;
  call.args = std::move(args);
  // The bytes are moved out of extras, while the headers are copied.
  call.raw = std::move(extras.raw);
  call.raw_payload = extras.raw_payload;
  call.headers = extras.headers;
  call.page_id = extras.page_id;
  return call;
}

}  // namespace

CallResult call_plugin(const shell::Plugin& plugin, const std::string& command, nlohmann::json args,
                       CallExtras extras) {
  shell::AppHandle app;
  return run(plugin.router, app, make_call(plugin.name, command, std::move(args), extras), extras);
}

CallResult call_command(const shell::CommandRouter& router, shell::AppHandle& app, const std::string& command,
                        nlohmann::json args, CallExtras extras) {
  return run(router, app, make_call("", command, std::move(args), extras), extras);
}

}  // namespace keyloft::testing
