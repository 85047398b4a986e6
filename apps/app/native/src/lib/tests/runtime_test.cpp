/*
 * Exercises keyloft::Runtime: its worker threads, spawn for plain callables and coroutines, a
 * blocking pool that grows, reuses idle threads and lets them end, block_on, timers, error
 * reporting and destruction. Most tests build their own Runtime with a small worker count so that
 * concurrency claims can be proven by exact counts. Gate and eventually bound every wait, so a
 * run-time that deadlocks makes the test fail rather than hang. Gate checks that a number of
 * parties were running at the same time, and eventually polls a condition that other threads make
 * true.
 */
#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using keyloft::Runtime;

namespace {

// A gate that opens once `expected` parties have arrived; waits time out so a
// broken run-time fails the test instead of hanging it.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  // Arrives and waits for the others; false when they did not all come in time.
  bool arrive_and_wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_);
    ++arrived_;
    // Wakes the parties already waiting so they recheck the count; without it they would sleep
    // until their limit even after the last one arrives.
    cv_.notify_all();
    // wait_for with a predicate returns the predicate's value when it stops, so false means the
    // limit ran out before enough parties came.
    return cv_.wait_for(lock, limit, [&] { return arrived_ >= expected_; });
  }
  bool wait_all(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int expected_;
};

// Polls every 2ms until the deadline, then checks once more so a condition that becomes true right
// at the limit still counts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

}  // namespace

TEST(Runtime, DefaultWorkerCountIsOnePerProcessor) {
  unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0 when it cannot tell, and the default then falls back to one
  // worker.
  EXPECT_EQ(Runtime::default_worker_count(), hw == 0 ? 1u : hw);
  Runtime rt;
  EXPECT_EQ(rt.worker_count(), Runtime::default_worker_count());
  EXPECT_GE(rt.worker_count(), 1u);
}

TEST(Runtime, ProcessWideInstanceIsCreatedOnceOnFirstUse) {
  Runtime& a = keyloft::runtime();
  Runtime& b = keyloft::runtime();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.worker_count(), Runtime::default_worker_count());
  // The shared instance is usable straight away: block_on runs the callable and hands back its
  // value.
  EXPECT_EQ(a.block_on([] { return 5; }), 5);
}

TEST(Runtime, TasksRunConcurrentlyOnTheWorkers) {
  // With a gate for three, each task passes only if all three tasks are running at the same
  // moment, which needs three distinct workers.
  Runtime rt(Runtime::Options{.workers = 3});
  Gate all_started(3);
  std::atomic<int> passed{0};
  std::set<std::thread::id> ids;
  std::mutex ids_m;
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&] {
      {
        std::lock_guard l(ids_m);
        ids.insert(std::this_thread::get_id());
      }
      // Each task only gets past the gate when all three run at once.
      if (all_started.arrive_and_wait()) ++passed;
    });
  }
  ASSERT_TRUE(eventually([&] { return passed.load() == 3; }));
  // Every task records its id before it reaches the gate, so once all three have passed the set is
  // complete and can be read without the lock.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.count(std::this_thread::get_id()));
}

TEST(Runtime, CoroutineTasksRun) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::promise<int> done;
  auto future = done.get_future();
  rt.spawn([&done, &rt]() -> asio::awaitable<void> {
    // run_blocking is awaited from inside the coroutine; its value, 20, comes back at the co_await
    // and the promise then gets 21.
    int v = co_await rt.run_blocking([] { return 20; });
    done.set_value(v + 1);
  });
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 21);
}

TEST(Runtime, BlockingPoolGrowsPastTheWorkerCountWhenJobsBlock) {
  Runtime rt(Runtime::Options{.workers = 2});
  // With 2 workers this makes 6 jobs, and the gate for 6 passes only if the pool runs all six at
  // once, four more threads than there are workers.
  const int jobs = static_cast<int>(rt.worker_count()) + 4;
  Gate all_blocked(jobs);
  std::vector<std::future<bool>> results;
  for (int i = 0; i < jobs; ++i) results.push_back(rt.spawn_blocking([&] { return all_blocked.arrive_and_wait(); }));
  for (auto& r : results) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(r.get()) << "every blocking job ran at the same time";
  }
  EXPECT_GE(rt.blocking_threads(), static_cast<std::size_t>(jobs));
}

TEST(Runtime, TasksAwaitingBlockingWorkDoNotHoldTheWorkers) {
  // One worker, many tasks each waiting for a blocking job that only finishes
  // when all jobs run at once: this completes only if the waiting tasks
  // leave the worker free.
  Runtime rt(Runtime::Options{.workers = 1});
  constexpr int kTasks = 6;
  Gate all_blocked(kTasks);
  std::atomic<int> ok{0};
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      // Each task suspends at the co_await, so the single worker can start the next task while the
      // job runs on a pool thread.
      bool met = co_await rt.run_blocking([&] { return all_blocked.arrive_and_wait(); });
      if (met) ++ok;
    });
  }
  ASSERT_TRUE(eventually([&] { return ok.load() == kTasks; }, 10s));
}

TEST(Runtime, IdleBlockingThreadsAreReused) {
  Runtime rt(Runtime::Options{.workers = 1});
  auto first = rt.spawn_blocking([] { return std::this_thread::get_id(); }).get();
  // Waiting until the first thread reports itself idle makes sure the second job is handed to it
  // rather than racing with the first thread's return and starting a new one.
  ASSERT_TRUE(eventually([&] { return rt.idle_blocking_threads() == 1; }));
  auto second = rt.spawn_blocking([] { return std::this_thread::get_id(); }).get();
  EXPECT_EQ(first, second);
  EXPECT_EQ(rt.blocking_threads(), 1u);
}

TEST(Runtime, IdleBlockingThreadsEndAfterTheKeepAlive) {
  // With a 50ms keep-alive the idle thread ends well within the 5s that eventually allows.
  Runtime rt(Runtime::Options{.workers = 1, .blocking_keep_alive = 50ms});
  rt.spawn_blocking([] {}).get();
  ASSERT_TRUE(eventually([&] { return rt.blocking_threads() == 0; }));
  // A new job after that starts a fresh thread.
  EXPECT_EQ(rt.spawn_blocking([] { return 3; }).get(), 3);
}

TEST(Runtime, BlockOnReturnsTheValue) {
  Runtime rt(Runtime::Options{.workers = 2});
  EXPECT_EQ(rt.block_on([] { return std::string("plain"); }), "plain");
  // A coroutine passed to block_on yields its co_return value, here 40 from the blocking job plus
  // 2.
  int v = rt.block_on([&rt]() -> asio::awaitable<int> {
    int a = co_await rt.run_blocking([] { return 40; });
    co_await rt.sleep_for(1ms);
    co_return a + 2;
  });
  EXPECT_EQ(v, 42);
}

TEST(Runtime, BlockOnRunsOnAWorker) {
  Runtime rt(Runtime::Options{.workers = 1});
  // The test's own thread is not a worker; block_on moves the callable onto one.
  EXPECT_FALSE(rt.in_worker_thread());
  EXPECT_TRUE(rt.block_on([&] { return rt.in_worker_thread(); }));
}

TEST(Runtime, BlockOnFromAWorkerIsRefused) {
  Runtime rt(Runtime::Options{.workers = 1});
  bool refused = rt.block_on([&] {
    try {
      // This inner call runs on a worker and must throw std::logic_error; if it returned instead,
      // the outer callable would report false.
      rt.block_on([] { return 1; });
      return false;
    } catch (const std::logic_error&) {
      return true;
    }
  });
  EXPECT_TRUE(refused);
}

TEST(Runtime, BlockOnRethrows) {
  Runtime rt(Runtime::Options{.workers = 1});
  EXPECT_THROW(rt.block_on([]() -> int { throw std::runtime_error("plain failure"); }), std::runtime_error);
  // The unreachable co_return turns the lambda into a coroutine, so the throw happens inside a
  // coroutine body and block_on must carry it out to the caller.
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<void> {
    throw std::runtime_error("coroutine failure");
    co_return;
  }),
               std::runtime_error);
}

TEST(Runtime, ExceptionsFromBlockingJobsReachTheWaiter) {
  Runtime rt(Runtime::Options{.workers = 1});
  // spawn_blocking returns a std::future, and the job's exception comes out of get() with its
  // message unchanged.
  auto future = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  try {
    future.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk on fire");
  }

  std::string caught = rt.block_on([&rt]() -> asio::awaitable<std::string> {
    try {
      // An exception from a job run by run_blocking is thrown again at the co_await, where the
      // coroutine's own try block catches it.
      co_await rt.run_blocking([] { throw std::invalid_argument("bad job"); });
      co_return "no exception";
    } catch (const std::invalid_argument& e) {
      co_return e.what();
    }
  });
  EXPECT_EQ(caught, "bad job");
}

TEST(Runtime, RunBlockingResumesOnAWorker) {
  Runtime rt(Runtime::Options{.workers = 1});
  auto [pool_thread, worker_after] = rt.block_on([&rt]() -> asio::awaitable<std::pair<bool, bool>> {
    // Inside the job in_worker_thread is false, which shows it runs on a pool thread; the value
    // read after the co_await shows the coroutine is back on a worker.
    bool pool_side = co_await rt.run_blocking([&rt] { return !rt.in_worker_thread(); });
    co_return std::pair{pool_side, rt.in_worker_thread()};
  });
  EXPECT_TRUE(pool_thread);
  EXPECT_TRUE(worker_after);
}

TEST(Runtime, TimersFireOnTheWorkers) {
  Runtime rt(Runtime::Options{.workers = 1});
  auto timer = rt.make_timer();
  std::promise<bool> fired;
  auto start = std::chrono::steady_clock::now();
  timer.expires_after(20ms);
  // The handler reports success only if there was no error code and it ran on a worker; the
  // elapsed time is checked against the 20ms expiry below.
  timer.async_wait([&](const std::error_code& ec) { fired.set_value(!ec && rt.in_worker_thread()); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Runtime, AnExceptionInADetachedTaskDoesNotStopTheWorkers) {
  Runtime rt(Runtime::Options{.workers = 1});
  // The run-time reports failures of detached tasks on stderr, so both messages are looked for in
  // the captured output.
  testing::internal::CaptureStderr();
  rt.spawn([]() { throw std::runtime_error("detached failure"); });
  rt.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("detached coroutine failure");
    co_return;
  });
  // Completion reports are posted behind the tasks; a few round trips let
  // them through the single worker.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rt.block_on([] { return 9; }), 9);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("detached failure"), std::string::npos);
  EXPECT_NE(err.find("detached coroutine failure"), std::string::npos);
}

TEST(Runtime, DestructionDropsPendingJobs) {
  std::future<int> pending;
  std::atomic<bool> release{false};
  std::thread releaser;
  {
    // max_blocking_threads = 1 keeps the second job queued while the first spins, so the Runtime
    // is destroyed with that job still waiting.
    Runtime rt(Runtime::Options{.workers = 1, .max_blocking_threads = 1});
    auto running = rt.spawn_blocking([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      return 1;
    });
    pending = rt.spawn_blocking([] { return 2; });  // queued behind the only pool thread
    // The releaser lets the first job finish after about 20ms from outside the Runtime's scope, so
    // the running job can return while the Runtime is being destroyed.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      release = true;
    });
  }
  // The releaser captures release by reference, and it must be joined before the test ends.
  releaser.join();
  // The queued job either ran before shutdown took it or was dropped.
  try {
    EXPECT_EQ(pending.get(), 2);
  } catch (const std::future_error& e) {
    // A job dropped without running leaves its future with broken_promise, as happens when a
    // std::promise is destroyed without a value.
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}
