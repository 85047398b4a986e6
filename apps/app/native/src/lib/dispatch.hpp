#pragma once
// Command rows and the dispatcher: a table from command name to handler,
// routed by the name's length and then its bytes. Each module exports its
// rows (name, handler, run mode, the permission that grants it); the app
// joins them into its one table (app/app_commands.cpp).
//
// A row says how its command runs:
//   answered_in_place(name, h)  h runs inside the dispatcher call, on the
//                               calling (main) thread, and returns the answer.
//   on_main_thread(name, h)     runs exactly like answered_in_place; the mark
//                               says the handler must stay on the main thread
//                               (it touches GTK or the main thread's state).
//   as_task(name, h)            the call (invocation and responder) moves into
//                               a detached task on the async run-time and the
//                               dispatcher returns at once; h is a coroutine
//                               that moves its file and external-program work
//                               to the blocking pool with
//                               `co_await runtime().run_blocking(...)`.
//   responding(name, h)         h runs inside the dispatcher call on the main
//                               thread and answers through the responder, now
//                               or later from anywhere (plug-in commands that
//                               wait for a dialog or hand work to the pool).
// Every handler reads its arguments with CommandArgs (lib/args.hpp) and
// returns its Answer; a CommandError thrown on the way (argument and
// managed-state errors) answers its text.
//
// A module's rows, next to its handlers (copy audio/commands.hpp):
//
// A plug-in routes its calls through the same rows (copy
// plugins/app_path_plugins.cpp):
//
//   constexpr CommandTable kPathCommands{std::array{
//       responding("join", join), responding("resolve_directory", resolve_directory)}};
//   plugin.router = plugin_router(kPathCommands);
//
//   inline constexpr std::string_view kPermission = "allow-audio";
//   inline constexpr std::array kCommands{
//       answered_in_place("audio_blip", commands::blip, kPermission),
//       on_main_thread("audio_ensure", commands::ensure, kPermission),
//   };

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "lib/args.hpp"
#include "lib/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft {

enum class RunMode { InPlace, MainThread, Task, Responding };

using SyncHandler = shell::Answer (*)(const CommandArgs& args, shell::AppHandle& app);
// The arguments stay valid until the coroutine ends.
using TaskHandler = asio::awaitable<shell::Answer> (*)(const CommandArgs& args, shell::AppHandle& app);
// Answers through `responder` (it may move it away to answer later).
using RespondingHandler = void (*)(const CommandArgs& args, shell::Invocation& call, shell::Responder& responder,
                                   shell::AppHandle& app);

struct Command {
  std::string_view name;
  RunMode mode = RunMode::InPlace;
  SyncHandler sync = nullptr;
  TaskHandler task = nullptr;
  RespondingHandler respond = nullptr;
  // The program permission that grants the command ("allow-audio"); the
  // app's permission vocabulary is made from these. A plug-in's row names
  // the group of the plug-in's manifest that holds the command's allow-
  // permission ("default"); a plug-in row without one is outside the
  // manifest and no window may call it.
  std::string_view permission;
};

constexpr Command answered_in_place(std::string_view name, SyncHandler handler, std::string_view permission = {}) {
  return {name, RunMode::InPlace, handler, nullptr, nullptr, permission};
}
constexpr Command on_main_thread(std::string_view name, SyncHandler handler, std::string_view permission = {}) {
  return {name, RunMode::MainThread, handler, nullptr, nullptr, permission};
}
constexpr Command as_task(std::string_view name, TaskHandler handler, std::string_view permission = {}) {
  return {name, RunMode::Task, nullptr, handler, nullptr, permission};
}
constexpr Command responding(std::string_view name, RespondingHandler handler, std::string_view permission = {}) {
  return {name, RunMode::Responding, nullptr, nullptr, handler, permission};
}

// The rows of several modules as one array, for one CommandTable.
template <std::size_t... N>
constexpr std::array<Command, (N + ... + 0)> join_rows(const std::array<Command, N>&... parts) {
  std::array<Command, (N + ... + 0)> out{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
  return out;
}

inline constexpr std::size_t kMaxCommandName = 64;

// Rows ordered by name length, with the first row of every length, so that a
// lookup compares only names of the right length and allocates nothing.
// Built at compile time for the application's table: a duplicate, empty or
// over-long name does not compile.
template <std::size_t N>
class CommandTable {
 public:
  constexpr explicit CommandTable(const std::array<Command, N>& rows) : rows_(rows) {
    std::sort(rows_.begin(), rows_.end(), [](const Command& a, const Command& b) {
      return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    for (std::size_t i = 0; i < N; ++i) {
      const Command& c = rows_[i];
      if (c.name.empty() || c.name.size() > kMaxCommandName) throw std::invalid_argument("bad command name");
      // (Some compilers cannot compare a function's address with null at
      // compile time; the builders above always fill the handler anyway.)
      if (!std::is_constant_evaluated() && (c.mode == RunMode::Task         ? c.task == nullptr
                                            : c.mode == RunMode::Responding ? c.respond == nullptr
                                                                            : c.sync == nullptr))
        throw std::invalid_argument("command row without its handler");
      if (i > 0 && rows_[i - 1].name == c.name) throw std::invalid_argument("duplicate command name");
    }
    std::size_t row = 0;
    for (std::size_t len = 0; len < first_.size(); ++len) {
      while (row < N && rows_[row].name.size() < len) ++row;
      first_[len] = row;
    }
  }

  constexpr const Command* find(std::string_view name) const noexcept {
    if (name.size() > kMaxCommandName) return nullptr;
    for (std::size_t i = first_[name.size()]; i < first_[name.size() + 1]; ++i)
      if (rows_[i].name == name) return &rows_[i];
    return nullptr;
  }

  constexpr std::span<const Command> rows() const noexcept { return rows_; }

 private:
  std::array<Command, N> rows_;
  std::array<std::size_t, kMaxCommandName + 2> first_{};
};

// Runs one command row for the call, its arguments read with `rules`: a
// synchronous row answers before this returns; a task row moves the call and
// the responder into a detached task on `rt` (the process-wide run-time when
// null), which answers when it ends; a responding row answers when it will.
void run_command(const Command& command, shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app,
                 Runtime* rt = nullptr, ArgRules rules = kCommandArgRules);

// Routes the call through `table`. False (the call untouched and
// unanswered) when no row has its name or when it is a plug-in call.
template <std::size_t N>
bool dispatch_command(const CommandTable<N>& table, shell::Invocation& call, shell::Responder& responder,
                      shell::AppHandle& app, Runtime* rt = nullptr) {
  if (!call.plugin.empty()) return false;
  const Command* command = table.find(call.command);
  if (command == nullptr) return false;
  run_command(*command, call, responder, app, rt);
  return true;
}

// A plug-in's router over its rows: routes by the command name alone (the
// bridge has matched the plug-in) and reads arguments with `rules`.
// False, leaving the call unanswered, for a name without a row.
template <std::size_t N>
shell::CommandRouter plugin_router(const CommandTable<N>& table, ArgRules rules = kPluginArgRules) {
  return [&table, rules](shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app) {
    const Command* command = table.find(call.command);
    if (command == nullptr) return false;
    run_command(*command, call, responder, app, nullptr, rules);
    return true;
  };
}

}  // namespace keyloft
