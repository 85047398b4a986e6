#include "lib/runtime.hpp"

#include <pthread.h>

#include <string>

#include "lib/diagnostics.hpp"

namespace keyloft {

namespace {

thread_local const Runtime* t_worker_of = nullptr;

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

namespace detail {

void report_task_exception(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    diagnostic_line(std::string("async task ended with an exception: ") + e.what());
  } catch (...) {
    diagnostic_line("async task ended with an exception");
  }
}

}  // namespace detail

std::size_t Runtime::default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

Runtime::Runtime(Options options)
    : options_(options),
      context_(static_cast<int>(options.workers == 0 ? 1 : options.workers)),
      work_(asio::make_work_guard(context_)) {
  if (options_.workers == 0) options_.workers = 1;
  if (options_.max_blocking_threads == 0) options_.max_blocking_threads = 1;
  workers_.reserve(options_.workers);
  for (std::size_t i = 0; i < options_.workers; ++i) {
    workers_.emplace_back([this] {
      t_worker_of = this;
      name_this_thread("keyloft-worker");
      for (;;) {
        try {
          context_.run();
          return;
        } catch (...) {
          // Handlers posted by spawn() catch their own exceptions; anything
          // else (a raw asio::post that threw) is reported and the worker
          // goes on serving.
          detail::report_task_exception(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  // Pool first: running jobs finish and may still post their completions to
  // the (not yet stopped) context; pending jobs are dropped.
  std::deque<detail::Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(pool_mutex_);
    pool_shutdown_ = true;
    dropped.swap(pool_queue_);
    threads.swap(pool_threads_);
    pool_finished_.clear();
  }
  pool_cv_.notify_all();
  dropped.clear();
  for (auto& t : threads)
    if (t.joinable()) t.join();

  work_.reset();
  context_.stop();
  for (auto& t : workers_) t.join();
}

bool Runtime::in_worker_thread() const { return t_worker_of == this; }

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(pool_mutex_);
  return pool_live_;
}

std::size_t Runtime::idle_blocking_threads() const {
  std::lock_guard lock(pool_mutex_);
  return pool_idle_;
}

void Runtime::join_finished_locked(std::unique_lock<std::mutex>&) {
  // A finished thread has left the pool's bookkeeping for good; joining it
  // only waits for its last instructions, never for the lock.
  for (std::size_t slot : pool_finished_) {
    if (pool_threads_[slot].joinable()) pool_threads_[slot].join();
  }
  pool_finished_.clear();
}

void Runtime::submit_blocking(detail::Job job) {
  std::unique_lock lock(pool_mutex_);
  if (pool_shutdown_) return;  // the job is dropped; its waiter sees that
  join_finished_locked(lock);
  pool_queue_.push_back(std::move(job));
  // Enough idle threads for every queued job: wake one. Otherwise grow.
  if (pool_idle_ >= pool_queue_.size() || pool_live_ >= options_.max_blocking_threads) {
    lock.unlock();
    pool_cv_.notify_one();
    return;
  }
  std::size_t slot = 0;
  while (slot < pool_threads_.size() && pool_threads_[slot].joinable()) ++slot;
  if (slot == pool_threads_.size()) pool_threads_.emplace_back();
  try {
    pool_threads_[slot] = std::thread([this, slot] { blocking_thread_main(slot); });
    ++pool_live_;
  } catch (const std::system_error& e) {
    // No new thread: the job waits for one of the existing threads. Without
    // any thread at all it could never run.
    if (pool_live_ == 0) {
      diagnostic_line(std::string("cannot start a blocking-pool thread: ") + e.what());
      std::abort();
    }
  }
}

void Runtime::blocking_thread_main(std::size_t slot) {
  name_this_thread("keyloft-blocking");
  std::unique_lock lock(pool_mutex_);
  for (;;) {
    if (pool_queue_.empty() && !pool_shutdown_) {
      ++pool_idle_;
      bool woke = pool_cv_.wait_for(lock, options_.blocking_keep_alive,
                                    [this] { return !pool_queue_.empty() || pool_shutdown_; });
      --pool_idle_;
      if (!woke) break;  // idle for the whole keep-alive: this thread ends
    }
    if (pool_shutdown_) break;
    detail::Job job = std::move(pool_queue_.front());
    pool_queue_.pop_front();
    lock.unlock();
    job();  // packaged tasks and run_blocking wrappers catch their own exceptions
    job = detail::Job();
    lock.lock();
  }
  --pool_live_;
  if (!pool_shutdown_) pool_finished_.push_back(slot);
}

Runtime& runtime() {
  // Never destroyed: detached tasks and pool jobs may run until the process ends.
  static Runtime* const instance = new Runtime();
  return *instance;
}

}  // namespace keyloft
