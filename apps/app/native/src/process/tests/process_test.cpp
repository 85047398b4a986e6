// The process layer against real programs (sh, cat, sleep).
#include "process/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using keyloft::process::Launch;
using keyloft::process::Options;
using keyloft::process::Stdin;

namespace {

Launch sh(std::string script) { return Launch{"/bin/sh", {"-c", std::move(script)}}; }

keyloft::process::Output run_ok(const Launch& launch, const Options& options = {}) {
  auto out = keyloft::process::run(launch, options);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? std::move(*out) : keyloft::process::Output{};
}

// A process that is gone (or only a zombie waiting for its new parent).
bool gone(pid_t pid) {
  for (int i = 0; i < 40; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (stat >> pid_field >> name >> state && state == "Z") return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/kl-process-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Process, ExitCodeStreamsAndLossyText) {
  auto out = run_ok(sh("printf 'a\\377b'; printf 'oops' >&2; exit 3"));
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.stdout_bytes,
            "a\xFF"
            "b");
  EXPECT_EQ(out.stdout_text(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(out.stderr_text(), "oops");
  EXPECT_FALSE(out.cancelled);
  EXPECT_FALSE(out.stalled);

  EXPECT_EQ(run_ok(sh("kill -9 $$")).exit_code, -1);
  EXPECT_EQ(run_ok(sh("kill -TERM $$")).exit_code, -1);
  // This program ignores SIGPIPE; its children get the default back.
  EXPECT_EQ(run_ok(sh("trap - PIPE; kill -PIPE $$; exit 0")).exit_code, -1);
}

TEST(Process, StartFailureIsAnError) {
  auto out = keyloft::process::run(Launch{"/nonexistent/tool", {}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("process: cannot start /nonexistent/tool: ", 0), 0u) << out.error();
  EXPECT_EQ(keyloft::process::running_children(), 0u);
}

TEST(Process, BothPipesFullAtOnceDoNotDeadlock) {
  // Megabytes on standard error before a byte on standard output: a reader
  // that waits for one stream first would hang here.
  auto out = run_ok(sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o"));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stderr_bytes.size(), 3000000u);
  EXPECT_EQ(out.stdout_bytes.size(), 3000000u);

  Options capped;
  capped.capture_limit = 1000;
  auto big = run_ok(sh("head -c 2000000 /dev/zero >&2; echo done"), capped);
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(big.stderr_bytes.size(), 1000u);
  EXPECT_EQ(big.stdout_bytes, "done\n");

  // The last bytes instead: an error message after megabytes of noise
  // survives, and a line handed over whole is cut at the limit too.
  Options tail;
  tail.capture_limit = 1000;
  tail.keep_stderr = keyloft::process::Keep::Tail;
  tail.keep_stdout = keyloft::process::Keep::Tail;
  std::size_t longest = 0;
  tail.on_stdout_line = [&](std::string_view line) { longest = std::max(longest, line.size()); };
  auto noisy =
      run_ok(sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; echo ERROR: the end >&2; head -c 3000000 /dev/zero; "
                "echo; echo last"),
             tail);
  EXPECT_EQ(noisy.stderr_bytes.size(), 1000u);
  EXPECT_TRUE(noisy.stderr_bytes.ends_with("eeeERROR: the end\n"));
  EXPECT_EQ(noisy.stdout_bytes.size(), 1000u);
  EXPECT_TRUE(noisy.stdout_bytes.ends_with(std::string(5, '\0') + "\nlast\n"));
  EXPECT_EQ(longest, 1000u);
}

TEST(Process, StdoutLinesArriveWhileTheProgramRuns) {
  std::vector<std::string> lines;
  Options options;
  options.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
  auto out = run_ok(sh("printf 'one\\r\\ntwo\\n\\nlast'"), options);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
  EXPECT_EQ(out.stdout_bytes, "one\r\ntwo\n\nlast");

  // The first line is seen before the program ends.
  lines.clear();
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_seen{};
  options.on_stdout_line = [&](std::string_view line) {
    if (lines.empty()) first_seen = std::chrono::steady_clock::now() - started;
    lines.emplace_back(line);
  };
  run_ok(sh("echo early; sleep 1; echo late"), options);
  EXPECT_LT(first_seen, 900ms);
  EXPECT_EQ(lines.size(), 2u);
}

TEST(Process, StdinEmptyOrInherited) {
  auto empty = run_ok(Launch{"/bin/cat", {}, Stdin::Empty});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.stdout_bytes, "");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "from parent", 11), 11);
  ::close(fds[1]);
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  auto inherited = keyloft::process::run(Launch{"/bin/cat", {}, Stdin::Inherit});
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(inherited.ok());
  EXPECT_EQ(inherited->stdout_bytes, "from parent");
}

TEST(Process, NoToolOutlivesItsRun) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    bool cancel;
    bool idle;
    bool limit = false;
  };
  const Case cases[] = {
      // The child ends at once; a grandchild keeps the pipes open.
      {"leftover grandchild", "sleep 30 & echo $! > '" + (dir.path / "a").string() + "'; echo bye", false, false},
      // A cancel request while child and grandchild run.
      {"cancelled", "sleep 30 & echo $! > '" + (dir.path / "b").string() + "'; sleep 30", true, false},
      // Silence on both streams for longer than the idle time-out.
      {"stalled", "sleep 30 & echo $! > '" + (dir.path / "c").string() + "'; echo started; sleep 30", false, true},
      // Output without end, past the time limit.
      {"over its time", "sleep 30 & echo $! > '" + (dir.path / "d").string() + "'; yes progress", false, false, true},
  };
  char file = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    Options options;
    options.stop = stop.get_token();
    if (c.idle) options.idle_timeout = 300ms;
    if (c.limit) {
      // Set, but far enough off that a slow machine's start-up can't reach it first.
      options.idle_timeout = 3s;
      options.time_limit = 700ms;
    }
    const fs::path pid_file = dir.path / std::string(1, file++);
    std::thread canceller;
    if (c.cancel)
      canceller = std::thread([&] {
        read_pid(pid_file);
        stop.request_stop();
      });
    auto started = std::chrono::steady_clock::now();
    auto out = run_ok(sh(c.script), options);
    if (canceller.joinable()) canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(out.cancelled, c.cancel);
    EXPECT_EQ(out.stalled, c.idle);
    EXPECT_EQ(out.timed_out, c.limit);
    if (c.cancel || c.idle || c.limit) {
      EXPECT_EQ(out.exit_code, -1);
    }
    pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone(grandchild));
  }
  EXPECT_EQ(keyloft::process::running_children(), 0u);
}

TEST(Process, EndAllChildrenEndsRunningGroups) {
  std::optional<keyloft::process::Output> out;
  std::thread runner([&] { out = run_ok(sh("sleep 30")); });
  for (int i = 0; i < 100 && keyloft::process::running_children() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(keyloft::process::running_children(), 1u);
  keyloft::process::end_all_children();
  runner.join();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, -1);
}

TEST(ProcessDeathTest, ProgramExitEndsRunningTools) {
  // (The default "fast" style: the child is a fork that sees this test's folder.)
  TempDir dir;
  const fs::path pid_file = dir.path / "pid";
  EXPECT_EXIT(
      {
        std::thread([&] {
          (void)keyloft::process::run(sh("echo $$ > '" + pid_file.string() + "'; exec sleep 30"));
        }).detach();
        read_pid(pid_file);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  pid_t tool = read_pid(pid_file);
  ASSERT_GT(tool, 0);
  EXPECT_TRUE(gone(tool));
}
