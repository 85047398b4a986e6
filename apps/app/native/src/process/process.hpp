#pragma once
// Running an external program to its end with its output captured: the one
// place that starts child processes.
//
//   process::Launch launch{tool, {"--version"}};
//   process::Options options;
//   options.on_stdout_line = [](std::string_view line) { ... };  // while it runs
//   Result<process::Output> out = process::run(launch, options);
//   if (!out) ...;                  // could not be started: "process: cannot start {program}: {error}"
//   out->exit_code;                 // 0..255, or -1 when a signal ended it
//   out->stdout_text();             // lossy UTF-8
//
// Each child runs in a process group of its own. Standard input is empty
// (/dev/null) or the program's own, as the caller says; standard output and
// standard error are pipes read together by the calling thread with poll(),
// so neither can fill up while the other is read. The call blocks until the
// child has ended and both pipes are drained: run it on the blocking pool.
//
// No tool outlives its command or the program: when the child ends, what is
// left of its group (grandchildren holding the pipes) is killed; a cancel
// request (stop token), an idle time-out or the time limit kills the whole
// group; and every
// group still running when the program exits is killed (an exit handler,
// also callable as end_all_children()). A program killed with SIGKILL
// cannot run that handler; its children then run to their own end.
//
// Each stream keeps at most `capture_limit` bytes, its first or its last
// ones as the caller says (the rest is read and dropped), and a line handed
// to `on_stdout_line` is cut at that size, so that a runaway program cannot
// exhaust memory.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace keyloft::process {

enum class Stdin { Empty, Inherit };

// Which bytes of a stream past the capture limit are kept: the first ones
// (output to parse) or the last ones (error output, whose end says why).
enum class Keep { Head, Tail };

struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0], which is the program path
  Stdin stdin_mode = Stdin::Empty;
};

struct Options {
  // Called on the calling thread for every line of standard output as it
  // arrives (the line feed and one trailing carriage return removed); a last
  // line without a line feed is delivered at the end. The lines are also
  // kept in Output::stdout_bytes.
  std::function<void(std::string_view line)> on_stdout_line;
  // A request ends the child's group at once (SIGKILL).
  std::stop_token stop;
  // When set: no byte on either stream for this long ends the group.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // When set: a run longer than this, output or not, ends the group.
  std::optional<std::chrono::milliseconds> time_limit;
  std::size_t capture_limit = 16u << 20;
  Keep keep_stdout = Keep::Head;
  Keep keep_stderr = Keep::Head;
};

struct Output {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = -1;      // 0..255, or -1 when ended by a signal
  bool cancelled = false;  // ended by the stop token
  bool stalled = false;    // ended by the idle time-out
  bool timed_out = false;  // ended by the time limit

  std::string stdout_text() const;  // lossy UTF-8
  std::string stderr_text() const;
};

// Starts the program and waits for its end. Error (nothing ran):
// "process: cannot start {program}: {system error}".
Result<Output> run(const Launch& launch, const Options& options = {});

// Kills every child group still running (also run at program exit).
void end_all_children() noexcept;

// How many child groups are running now.
std::size_t running_children();

}  // namespace keyloft::process
