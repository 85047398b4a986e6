#pragma once
// The application-wide async run-time: a multi-threaded task scheduler on
// standalone Asio with a blocking pool that grows on demand, timers and a
// blocking wait for threads outside the run-time.
//
//   auto& rt = keyloft::runtime();                 // created on first use
//   rt.spawn([] { ... });                          // detached task (plain)
//   rt.spawn([]() -> asio::awaitable<void> {       // detached task (coroutine)
//     int n = co_await keyloft::runtime().run_blocking([] { return read_file(); });
//     co_await keyloft::runtime().sleep_for(std::chrono::milliseconds(50));
//   });
//   std::future<int> f = rt.spawn_blocking([] { return 42; });  // pool job
//   int v = rt.block_on([] { return 7; });         // only from outside the run-time
//
// Tasks run on the worker threads (one per available processor by default).
// Blocking work (files, external programs, blocking network calls) belongs on
// the pool: `run_blocking` suspends the calling coroutine without holding a
// worker; `spawn_blocking` hands back a std::future for plain code.
// An exception thrown by a pool job reaches whoever waits for it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace keyloft {

namespace detail {

// A move-only nullary job (std::function needs copyable targets).
class Job {
 public:
  Job() = default;
  template <class F>
  explicit Job(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<asio::awaitable<T, E>> : std::true_type {};

template <class T>
struct awaitable_value;
template <class T, class E>
struct awaitable_value<asio::awaitable<T, E>> {
  using type = T;
};

// Writes one diagnostic line for an exception that escaped a detached task.
void report_task_exception(std::exception_ptr error) noexcept;

}  // namespace detail

class Runtime {
 public:
  using Executor = asio::io_context::executor_type;

  struct Options {
    std::size_t workers = default_worker_count();
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_keep_alive{10'000};
  };

  // std::thread::hardware_concurrency(), at least 1.
  static std::size_t default_worker_count();

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Stops the workers and the pool. Pool jobs already running finish; jobs
  // not started yet and pending tasks are dropped (their futures report a
  // broken promise, their responders a dropped answer).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }
  std::size_t worker_count() const { return workers_.size(); }

  // True on one of this run-time's worker threads.
  bool in_worker_thread() const;

  // Starts a detached task. F is a nullary callable returning void, or one
  // returning asio::awaitable<void> (run as a coroutine). The callable is
  // kept alive until the task ends, so lambda captures are safe. An
  // exception escaping the task is written to standard error.
  template <class F>
  void spawn(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (detail::is_awaitable<R>::value) {
      asio::co_spawn(context_, std::move(f), [](std::exception_ptr error) {
        if (error) detail::report_task_exception(error);
      });
    } else {
      asio::post(context_, [f = std::move(f)]() mutable {
        try {
          f();
        } catch (...) {
          detail::report_task_exception(std::current_exception());
        }
      });
    }
  }

  // Runs f on the blocking pool; the future carries its value or exception.
  template <class F>
  auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> job(std::move(f));
    auto future = job.get_future();
    submit_blocking(detail::Job(std::move(job)));
    return future;
  }

  // From a task coroutine: runs f on the blocking pool and resumes the
  // coroutine on a worker with f's value, or rethrows f's exception.
  template <class F>
  auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    auto resume_on = co_await asio::this_coro::executor;
    Slot value{};
    std::exception_ptr error;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          submit_blocking(detail::Job([&, resume_on, handler = std::move(handler)]() mutable {
            try {
              if constexpr (std::is_void_v<R>) {
                f();
              } else {
                value.emplace(f());
              }
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(resume_on, std::move(handler));
          }));
        },
        asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*value);
  }

  // From a task coroutine: waits without holding a worker.
  asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // A timer on the workers' io_context (async_wait with any Asio token).
  asio::steady_timer make_timer() { return asio::steady_timer(context_); }

  // Runs f on the run-time and blocks the calling thread until it ends,
  // answering its value or rethrowing its exception. F returns a value or an
  // asio::awaitable. Calling it on a worker thread would tie that worker up
  // waiting for itself, so it throws std::logic_error there.
  template <class F>
  auto block_on(F f) {
    if (in_worker_thread()) throw std::logic_error("block_on called on an async run-time worker thread");
    using R = std::invoke_result_t<F&>;
    if constexpr (detail::is_awaitable<R>::value) {
      return asio::co_spawn(context_, std::move(f), asio::use_future).get();
    } else {
      std::packaged_task<R()> job(std::move(f));
      auto future = job.get_future();
      // (Wrapped: Asio would take a bare packaged_task as a completion token.)
      asio::post(context_, [job = std::move(job)]() mutable { job(); });
      return future.get();
    }
  }

  // Pool threads that exist now, and how many of them wait for work.
  std::size_t blocking_threads() const;
  std::size_t idle_blocking_threads() const;

 private:
  void submit_blocking(detail::Job job);
  void blocking_thread_main(std::size_t slot);
  void join_finished_locked(std::unique_lock<std::mutex>& lock);

  Options options_;
  asio::io_context context_;
  asio::executor_work_guard<Executor> work_;
  std::vector<std::thread> workers_;

  mutable std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::deque<detail::Job> pool_queue_;
  std::vector<std::thread> pool_threads_;   // slots; an empty slot is reusable
  std::vector<std::size_t> pool_finished_;  // slots whose thread has ended and awaits a join
  std::size_t pool_live_ = 0;               // threads created and not yet ended
  std::size_t pool_idle_ = 0;               // of those, waiting for a job
  bool pool_shutdown_ = false;
};

// The process-wide run-time, created on first use and never destroyed (it
// ends with the process, like the threads that use it).
Runtime& runtime();

}  // namespace keyloft
