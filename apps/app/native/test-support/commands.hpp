#pragma once
// Test support: one call through a command table or a plug-in, with its
// answer. Calls are made on the test's thread; an answer given later (from
// the pool or a task) is waited for, up to a bound.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft::testing {

struct CallResult {
  bool routed = false;                  // a row (or the plug-in's router) took the call
  std::optional<shell::Answer> answer;  // empty when routed but not answered in time
  bool unrouted_but_answered = false;   // a router that declined the call must leave it unanswered
  bool ok() const { return answer && answer->ok; }
  // The error text, or "<no error>".
  std::string error() const { return answer && !answer->ok ? answer->error : "<no error>"; }
};

// What a call carries besides its JSON body.
struct CallExtras {
  std::vector<std::uint8_t> raw;  // with raw_payload: the bytes
  bool raw_payload = false;
  std::map<std::string, std::string> headers;  // names lower-case
  std::uint64_t page_id = 0;                   // the calling page instance
  std::chrono::milliseconds wait{10000};
};

// The call to `command` of `plugin`, through its router.
CallResult call_plugin(const shell::Plugin& plugin, const std::string& command,
                       nlohmann::json args = nlohmann::json::object(), CallExtras extras = {});

// The call to a program command through `router` (an app handler such as
// dispatch_app_command), with `app` holding the managed state.
CallResult call_command(const shell::CommandRouter& router, shell::AppHandle& app, const std::string& command,
                        nlohmann::json args = nlohmann::json::object(), CallExtras extras = {});

// The same through one table of rows (a module's kCommands in a CommandTable).
template <std::size_t N>
CallResult call_row(const CommandTable<N>& table, shell::AppHandle& app, const std::string& command,
                    nlohmann::json args = nlohmann::json::object(), CallExtras extras = {}) {
  return call_command([&table](shell::Invocation& call, shell::Responder& responder,
                               shell::AppHandle& handle) { return dispatch_command(table, call, responder, handle); },
                      app, command, std::move(args), std::move(extras));
}

// The answer of a row that answers before the dispatcher returns; `raw`
// sends a three-byte payload instead of the JSON body. A call that is not
// routed, or not answered in place, gives a failure naming that.
template <std::size_t N>
shell::Answer call_in_place(const CommandTable<N>& table, std::string_view command,
                            nlohmann::json args = nlohmann::json::object(), bool raw = false) {
  shell::AppHandle app;
  CallExtras extras;
  extras.raw_payload = raw;
  if (raw) extras.raw = {1, 2, 3};
  extras.wait = std::chrono::milliseconds(0);
  auto r = call_row(table, app, std::string(command), std::move(args), std::move(extras));
  if (!r.routed) return shell::Answer::failure(std::string(command) + " was not routed");
  return r.answer.value_or(shell::Answer::failure(std::string(command) + " was not answered in place"));
}

}  // namespace keyloft::testing
