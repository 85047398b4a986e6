/*
 * Runs an external program in a process group of its own, reads its stdout and stderr through
 * pipes into size-bounded buffers, and can hand each stdout line to a callback. While reading, it
 * ends the whole group on a stop request, on idle time or on a time limit, then reaps the child
 * and reports its exit code. A mutex-guarded set of live group ids is shared between run and
 * end_all_children, and the first run installs an atexit handler that kills any groups still
 * running. Within run the order matters: pipes first, then spawn and register under the lock, then
 * close the parent's write ends, read, reap, and finally unregister.
 */
#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "lib/fd.hpp"
#include "lib/text.hpp"

extern char** environ;

namespace keyloft::process {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended, how long grandchildren that left its group may
// keep the pipes open before reading stops.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);
// Poll timeout in milliseconds; it bounds how late a stop request or a timeout is noticed.
constexpr int kPollMs = 100;

// Never destroyed: the exit handler uses them after static destructors ran.
std::mutex& registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<pid_t>& registry() {
  static auto* groups = new std::set<pid_t>;
  return *groups;
}

// call_once guarantees exactly one atexit registration, however many runs happen or from how many
// threads.
void register_exit_handler() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { end_all_children(); }); });
}

struct Pipe {
  Fd read, write;
};

// O_CLOEXEC keeps these ends out of other spawned programs; the dup2 onto fds 1 and 2 gives the
// child copies without that flag.
bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *p.read.out() = fds[0];
  *p.write.out() = fds[1];
  return true;
}

// Keeps the first `limit` bytes, or the last ones (trimmed in steps, so the
// buffer stays below twice the limit).
void capture(std::string& into, const char* data, std::size_t n, std::size_t limit, Keep keep) {
  if (keep == Keep::Head) {
    if (into.size() >= limit) return;
    into.append(data, std::min(n, limit - into.size()));
    return;
  }
  // Tail mode: a chunk at least as long as the limit replaces the buffer with its own last bytes.
  // For example, limit 10 and n 25 keeps bytes 15 to 24.
  if (n >= limit) {
    into.assign(data + (n - limit), limit);
    return;
  }
  into.append(data, n);
  // With limit 10, a buffer of 15 plus a chunk of 6 reaches 21, which is at least 20, so 11 bytes
  // are dropped and the last 10 remain.
  if (into.size() >= 2 * limit) into.erase(0, into.size() - limit);
}

// Head buffers never exceed the limit; this cuts a Tail buffer, which may be up to twice as long,
// to its last limit bytes.
void trim_tail(std::string& text, std::size_t limit) {
  if (text.size() > limit) text.erase(0, text.size() - limit);
}

// Bytes past the limit within one line are dropped until the next newline. The sink is held by
// reference, so it must outlive the splitter.
class LineSplitter {
 public:
  LineSplitter(const std::function<void(std::string_view)>& sink, std::size_t limit) : sink_(sink), limit_(limit) {}
  void feed(const char* data, std::size_t n) {
    if (!sink_) return;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        emit();
      } else if (pending_.size() < limit_) {
        pending_.push_back(data[i]);
      }
    }
  }
  void finish() {
    // Emits a last line that had no closing newline.
    if (sink_ && !pending_.empty()) emit();
  }

 private:
  void emit() {
    std::string_view line = pending_;
    // A CRLF line ending reaches the sink without its CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    sink_(line);
    pending_.clear();
  }
  const std::function<void(std::string_view)>& sink_;
  std::size_t limit_;
  std::string pending_;
};

std::string start_error(const Launch& launch, int error) {
  return "process: cannot start " + launch.program.string() + ": " + std::strerror(error);
}

}  // namespace

std::string Output::stdout_text() const { return utf8_lossy(stdout_bytes); }
std::string Output::stderr_text() const { return utf8_lossy(stderr_bytes); }

Result<Output> run(const Launch& launch, const Options& options) {
  register_exit_handler();
  Pipe out, err;
  if (!make_pipe(out) || !make_pipe(err)) return Err{start_error(launch, errno)};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Otherwise the child inherits this process's stdin.
  if (launch.stdin_mode == Stdin::Empty) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own (so it can be ended with its children), default
  // signal handling (this program ignores SIGPIPE) and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.reserve(launch.args.size() + 1);
  argv_text.push_back(launch.program.string());
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawn_error;
  {
    // Registered under the same lock, so the exit handler sees every group.
    std::lock_guard lock(registry_mutex());
    // posix_spawn does no PATH search, and it returns its error number instead of setting errno.
    spawn_error = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), environ);
    if (spawn_error == 0) registry().insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_error != 0) return Err{start_error(launch, spawn_error)};
  // The child now holds its own copies; without closing these, read would never see end of file.
  out.write.reset();
  err.write.reset();

  Output result;
  LineSplitter lines(options.on_stdout_line, options.capture_limit);
  bool out_open = true, err_open = true;
  bool exited = false, killed = false;
  const auto started = Clock::now();
  auto last_activity = started;
  Clock::time_point exit_time{};
  std::array<char, 65536> buffer;

  auto kill_group = [&] {
    ::killpg(pid, SIGKILL);
    killed = true;
  };

  auto check_exit = [&] {
    if (exited) return;
    // Not reaped yet (WNOWAIT): the group id cannot be reused meanwhile.
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // ECHILD means the child was already reaped elsewhere, so it counts as exited too.
    if ((rc == 0 && info.si_pid == pid) || (rc < 0 && errno == ECHILD)) {
      exited = true;
      exit_time = Clock::now();
      ::killpg(pid, SIGKILL);  // what is left of its group
    }
  };

  while (out_open || err_open || !exited) {
    if (!out_open && !err_open) check_exit();
    if (exited && !out_open && !err_open) break;
    // With both pipes closed this only waits (poll skips negative fds).
    std::array<pollfd, 2> fds{
        {{out_open ? out.read.get() : -1, POLLIN, 0}, {err_open ? err.read.get() : -1, POLLIN, 0}}};
    int ready = ::poll(fds.data(), fds.size(), kPollMs);
    // Any poll failure other than EINTR stops reading; the child is still reaped below.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of file, or a read error, closes that stream for good.
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      last_activity = Clock::now();
      if (i == 0) {
        capture(result.stdout_bytes, buffer.data(), static_cast<std::size_t>(n), options.capture_limit,
                options.keep_stdout);
        lines.feed(buffer.data(), static_cast<std::size_t>(n));
      } else {
        capture(result.stderr_bytes, buffer.data(), static_cast<std::size_t>(n), options.capture_limit,
                options.keep_stderr);
      }
    }
    // Only the first of cancel, stall or timeout is recorded, because each check is skipped once
    // killed is set.
    if (!killed && options.stop.stop_requested()) {
      result.cancelled = true;
      kill_group();
    }
    if (!killed && options.idle_timeout && Clock::now() - last_activity >= *options.idle_timeout) {
      result.stalled = true;
      kill_group();
    }
    if (!killed && options.time_limit && Clock::now() - started >= *options.time_limit) {
      result.timed_out = true;
      kill_group();
    }
    // Grandchildren that left the group may keep the pipes open forever, so reading stops two
    // seconds after the exit.
    if (exited && Clock::now() - exit_time >= kDrainAfterExit) break;
    check_exit();
  }
  lines.finish();
  trim_tail(result.stdout_bytes, options.capture_limit);
  trim_tail(result.stderr_bytes, options.capture_limit);

  int status = 0;
  pid_t reaped;
  // Blocks until the child is reaped, retrying when a signal interrupts the wait.
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(registry_mutex());
    registry().erase(pid);
  }
  // (Reaped elsewhere, e.g. SIGCHLD ignored: the status is unknown.)
  result.exit_code = reaped == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Also runs from the atexit handler; it kills groups but does not reap them or remove them from
// the set.
void end_all_children() noexcept {
  std::lock_guard lock(registry_mutex());
  for (pid_t group : registry()) ::killpg(group, SIGKILL);
}

// Counts the groups registered between a successful spawn and their reaping.
std::size_t running_children() {
  std::lock_guard lock(registry_mutex());
  return registry().size();
}

}  // namespace keyloft::process
