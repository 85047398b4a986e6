// The async pieces: fair lock order, abort of a parked wait, watch wake-ups,
// bounded queues, and the operation limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "async.hpp"

namespace keyloft::ble {
namespace {

using namespace std::chrono_literals;

// Hands the coroutine factory to block_on_task and returns the value it produces, so a test can
// compare, for example, an optional<int> from a queue receive directly.
template <class F>
auto run(F f) {
  return block_on_task(std::move(f));
}

// Polls the predicate every 5 ms until it holds or `limit` (2 s by default) has passed. It returns
// false on timeout, so callers wrap it in ASSERT_TRUE and a lost wake-up fails the test instead of
// hanging it.
template <class P>
bool eventually(P p, std::chrono::milliseconds limit = 2s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waiters are spawned one at a time. Each one bumps `parked` just before lock(), then gets 20 ms
// more to queue, so the arrival order is 0, 1, 2, 3. Aborting waiter 1 before the release must
// give the order 0, 2, 3 and leave the mutex free.
TEST(BleAsync, MutexServesWaitersInArrivalOrderAndSkipsAbortedOnes) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> parked{0};
  std::vector<Task> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(spawn_task([&, i]() -> awaitable<void> {
      ++parked;
      auto g = co_await mutex.lock();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    }));
    ASSERT_TRUE(eventually([&] { return parked == i + 1; }));
    std::this_thread::sleep_for(20ms);  // parked before the next one arrives
  }
  // Waiter 1 is aborted and seen to finish while the lock is still held, so the hand-off that
  // follows must pass over it.
  tasks[1].abort();
  ASSERT_TRUE(eventually([&] { return tasks[1].finished(); }));
  // Releasing the first guard passes the lock to waiter 0. Each waiter's guard `g` unlocks when
  // its task ends, which moves the lock on down the queue.
  first->unlock();
  ASSERT_TRUE(eventually([&] { return tasks[0].finished() && tasks[2].finished() && tasks[3].finished(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
  EXPECT_TRUE(mutex.try_lock());
}

// The lock handed to a waiter whose abort is still on its way must not stay
// held by a task that never runs again (every later lock would hang).
TEST(BleAsync, MutexHandedToAnAbortedWaiterIsReleased) {
  // The abort and the unlock race across threads, so twenty rounds give more chances to hit the
  // case where the lock reaches the waiter before its abort does.
  for (int round = 0; round < 20; ++round) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    std::atomic<bool> parked{false};
    auto waiter = spawn_task([&]() -> awaitable<void> {
      parked = true;
      auto g = co_await mutex.lock();
    });
    ASSERT_TRUE(eventually([&] { return parked.load(); }));
    std::this_thread::sleep_for(5ms);
    waiter.abort();   // posted to the waiter's strand
    first->unlock();  // hands the lock over at once
    ASSERT_TRUE(eventually([&] { return waiter.finished(); }));
    // Retried for up to 2 s, since the lock may come free slightly after the waiter reports
    // finished. The round number identifies the failing interleaving.
    ASSERT_TRUE(eventually([&] { return mutex.try_lock().has_value(); })) << "round " << round;
  }
}

// The 50 ms sleep lets all three tasks subscribe and park on changed() before true is sent. Each
// checks the value it wakes to.
TEST(BleAsync, WatchWakesEveryWaiterAndKeepsTheLastValue) {
  Watch<bool> flag(false);
  std::atomic<int> woken{0};
  std::vector<Task> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(spawn_task([&]() -> awaitable<void> {
      auto rx = flag.subscribe();
      co_await rx.changed();
      if (rx.borrow()) ++woken;
    }));
  }
  std::this_thread::sleep_for(50ms);
  flag.send(true);
  ASSERT_TRUE(eventually([&] { return woken == 3; }));
  // A receiver that saw the value does not wake again for it; a resend of
  // the same value is a change.
  auto rx = flag.subscribe();
  // borrow_and_update marks the current true as seen by rx, so the changed() below stays parked
  // until another send.
  EXPECT_TRUE(rx.borrow_and_update());
  auto again = spawn_task([&]() -> awaitable<void> { co_await rx.changed(); });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(again.finished());
  flag.send(true);
  EXPECT_TRUE(eventually([&] { return again.finished(); }));
}

TEST(BleAsync, QueueTrySendNeverWaits) {
  // Capacity 2: the third try_send reports Full at once rather than waiting. After rx.close(), a
  // send reports Closed.
  auto [tx, rx] = make_queue<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);
  EXPECT_EQ(run([&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); }), 1);
  EXPECT_EQ(tx.try_send(4), SendStatus::Sent);  // room again after a read
  EXPECT_EQ(run([&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); }), 2);
  EXPECT_EQ(run([&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); }), 4);
  rx.close();
  EXPECT_EQ(tx.try_send(5), SendStatus::Closed);
}

TEST(BleAsync, QueueDeliversWhatIsLeftAfterTheLastSenderThenEnds) {
  auto [tx, rx] = make_queue<int>(512);
  // With capacity 512 and 600 sends, values 0 to 511 fit and the rest get Full and are discarded,
  // so exactly 512 values arrive, the last being 511.
  for (int i = 0; i < 600; ++i) (void)tx.try_send(i);  // the 513th and later are dropped
  // Dropping the only sender ends the queue: recv still yields the 512 buffered values, then
  // nullopt, which ends the while loop.
  tx.reset();
  auto got = run([&]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  });
  ASSERT_EQ(got.size(), 512u);
  EXPECT_EQ(got.back(), 511);
}

TEST(BleAsync, SendWaitsForRoomAndFailsWhenTheReceiverGoes) {
  auto [tx, rx] = make_queue<int>(1);
  std::atomic<int> outcome{-1};
  ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
  // The queue's single slot already holds 1, so send(2) parks (outcome stays -1) until receiving 1
  // makes room, then reports true. The task captures its own copy of tx.
  auto sender = spawn_task([&, tx = tx]() -> awaitable<void> { outcome = (co_await tx.send(2)) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(outcome, -1);
  EXPECT_EQ(run([&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); }), 1);
  ASSERT_TRUE(eventually([&] { return outcome == 1; }));
  EXPECT_EQ(run([&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); }), 2);

  outcome = -1;
  ASSERT_EQ(tx.try_send(3), SendStatus::Sent);
  auto blocked = spawn_task([&, tx = tx]() -> awaitable<void> { outcome = (co_await tx.send(4)) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  // Closing the receiver while send(4) is parked on a full queue makes that send report false, so
  // outcome becomes 0.
  rx.close();
  EXPECT_TRUE(eventually([&] { return outcome == 0; }));
}

TEST(BleAsync, OperationLimitLetsQuickOnesWinAndCancelsSlowOnes) {
  // With a 300 ms limit, the 250 ms operation returns 7. The 1500 ms one is cut off near 300 ms,
  // which the 1000 ms check bounds from above.
  set_ble_operation_timeout(300ms);
  std::atomic<bool> finished_slow{false};
  auto op = [&](std::chrono::milliseconds d) -> awaitable<Result<int>> {
    co_await runtime().sleep_for(d);
    finished_slow = d > 300ms;
    co_return 7;
  };
  auto quick = run([&]() -> awaitable<Result<int>> { co_return co_await with_ble_timeout<int>("read", op(250ms)); });
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, 7);
  const auto started = std::chrono::steady_clock::now();
  auto slow = run([&]() -> awaitable<Result<int>> { co_return co_await with_ble_timeout<int>("read", op(1500ms)); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "Timeout during execution of read");
  // Waiting past the slow operation's full 1500 ms shows its coroutine was dropped at the timeout,
  // because finished_slow would be true had its sleep ever ended.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(finished_slow);  // cancelled, never ran on
  // Puts the process-wide limit back to 5000 ms so the 300 ms setting does not carry into other
  // tests.
  set_ble_operation_timeout(5000ms);
}

}  // namespace
}  // namespace keyloft::ble
