#pragma once
// Async pieces of the Bluetooth LE plug-in, built on the application's Asio
// run-time (lib/runtime.hpp): a fair async mutex and a value under it, a
// watched value, bounded queues with try-send, abortable tasks and the
// 5-second limit of one Bluetooth operation.
//
//   AsyncLock<std::vector<int>> list;
//   { auto held = co_await list.lock(); held->push_back(1); }   // FIFO order
//   Watch<bool> flag(false); auto rx = flag.subscribe();
//   flag.send(true); co_await rx.changed();                     // wakes every waiter
//   auto [tx, rx] = make_queue<int>(1); tx.try_send(5); co_await rx.recv();
//   Task t = spawn_task([]() -> awaitable<void> { ... }); t.abort();
//   Result<int> r = co_await with_ble_timeout<int>("read", op());
//
// Threads: every task runs on its own strand of the run-time's workers, so a
// task and its abort never run at the same time. Waits park a completion
// (`Pending`) that the waking thread posts back to the waiter's executor.
// An abort reaches the parked wait at once: it ends with asio's
// operation_aborted exception, which unwinds the task (locks release on the
// way out). Errors: with_ble_timeout answers "Timeout during execution of {}".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace keyloft::ble {

using asio::awaitable;

namespace detail {

// Move-only callable (the completion handlers of awaitables are move-only).
template <class... A>
class UniqueFn {
 public:
  UniqueFn() = default;
  template <class F>
  UniqueFn(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()(A... args) { impl_->call(std::forward<A>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(A... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void call(A... args) override { fn(std::forward<A>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

// True for the exception an aborted wait throws.
bool is_abort(std::exception_ptr error) noexcept;

}  // namespace detail

// One parked wait. It ends exactly once: completed with a value by the side
// that wakes it, or aborted (then `on_abort` takes it off its owner's list).
template <class T>
class Pending {
 public:
  using Resume = detail::UniqueFn<std::error_code, std::optional<T>>;
  explicit Pending(Resume resume) : resume_(std::move(resume)) {}

  // False when the wait already ended (aborted); the caller keeps the value.
  bool complete(T value) {
    Resume resume;
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      done_ = true;
      resume = std::move(resume_);
    }
    resume(std::error_code{}, std::optional<T>(std::move(value)));
    return true;
  }

  void abort() {
    Resume resume;
    std::function<void()> on_abort;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      resume = std::move(resume_);
      on_abort = std::move(on_abort_);
    }
    if (on_abort) on_abort();
    resume(std::make_error_code(std::errc::operation_canceled), std::nullopt);
  }

  void set_on_abort(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    on_abort_ = std::move(fn);
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  Resume resume_;
  std::function<void()> on_abort_;
};

template <class T>
using PendingPtr = std::shared_ptr<Pending<T>>;

// Ends the calling task with operation_aborted when it was aborted (an
// abort that finds no parked wait is remembered in the task's state).
inline awaitable<void> throw_if_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw std::system_error(asio::error::operation_aborted);
}

// Parks the calling coroutine: `park(p)` runs at once (on the caller's
// thread) and either completes p or stores it for a later waker. An abort
// while parked ends the wait with operation_aborted; one that arrives after
// the wake-up was posted is left to the caller (see suspend).
template <class T, class Park>
awaitable<T> park_until(Park park) {
  auto value = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, std::optional<T>)>(
      [&park](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        auto pending = std::make_shared<Pending<T>>(
            [handler = std::move(handler), executor](std::error_code ec, std::optional<T> v) mutable {
              asio::post(executor, [handler = std::move(handler), ec, v = std::move(v)]() mutable {
                std::move(handler)(ec ? asio::error::operation_aborted : std::error_code{}, std::move(v));
              });
            });
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Pending<T>>(pending)](asio::cancellation_type) {
            if (auto p = weak.lock()) p->abort();
          });
        }
        park(pending);
      },
      asio::use_awaitable);
  co_return std::move(*value);
}

// park_until, and an abort that arrived after the wake-up was posted still
// ends the task.
template <class T, class Park>
awaitable<T> suspend(Park park) {
  auto value = co_await park_until<T>(std::move(park));
  co_await throw_if_aborted();
  co_return value;
}

// Takes `p` off a wait list (used as the abort action of parked waits).
template <class List, class P>
void erase_waiter(List& list, const P& p) {
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
}

// Fair async mutex: one holder, waiters served first come, first served.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (auto* m = std::exchange(m_, nullptr)) m->release();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  awaitable<Guard> lock() {
    co_await park_until<bool>([this](const PendingPtr<bool>& p) {
      std::lock_guard lock(mutex_);
      if (!held_) {
        held_ = true;
        p->complete(true);
        return;
      }
      waiters_.push_back(p);
      p->set_on_abort([this, p = std::weak_ptr<Pending<bool>>(p)] {
        std::lock_guard lock(mutex_);
        if (auto strong = p.lock()) erase_waiter(waiters_, strong);
      });
    });
    // Held from here: an abort that came after the hand-over releases it.
    Guard guard(this);
    co_await throw_if_aborted();
    co_return guard;
  }

  // Without waiting; nullopt when held.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
  }

 private:
  void release() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      auto next = std::move(waiters_.front());
      waiters_.pop_front();
      if (next->complete(true)) return;  // ownership passes on
    }
    held_ = false;
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<PendingPtr<bool>> waiters_;
};

// A value reachable only under its fair async mutex.
template <class T>
class AsyncLock {
 public:
  class Held {
   public:
    Held(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() { guard_.unlock(); }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  AsyncLock() = default;
  explicit AsyncLock(T value) : value_(std::move(value)) {}

  awaitable<Held> lock() {
    auto g = co_await mutex_.lock();
    co_return Held(std::move(g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

// A watched value: readers keep the version they saw and wait for a newer
// one; every send wakes every waiter.
template <class T>
class Watch {
  struct State {
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    std::vector<PendingPtr<bool>> waiters;
  };

 public:
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard lock(s_->mutex);
      seen_ = s_->version;
    }
    T borrow() const {
      std::lock_guard lock(s_->mutex);
      return s_->value;
    }
    // The current value, marked as seen.
    T borrow_and_update() {
      std::lock_guard lock(s_->mutex);
      seen_ = s_->version;
      return s_->value;
    }
    // Waits for a value newer than the last one seen.
    awaitable<void> changed() {
      co_await suspend<bool>([this](const PendingPtr<bool>& p) {
        std::lock_guard lock(s_->mutex);
        if (s_->version != seen_) {
          p->complete(true);
          return;
        }
        s_->waiters.push_back(p);
        p->set_on_abort([s = s_, p = std::weak_ptr<Pending<bool>>(p)] {
          std::lock_guard lock(s->mutex);
          if (auto strong = p.lock()) erase_waiter(s->waiters, strong);
        });
      });
      std::lock_guard lock(s_->mutex);
      seen_ = s_->version;
    }

   private:
    std::shared_ptr<State> s_;
    std::uint64_t seen_ = 0;
  };

  explicit Watch(T initial) : s_(std::make_shared<State>()) { s_->value = std::move(initial); }

  void send(T value) {
    std::vector<PendingPtr<bool>> wake;
    {
      std::lock_guard lock(s_->mutex);
      s_->value = std::move(value);
      ++s_->version;
      wake.swap(s_->waiters);
    }
    for (auto& p : wake) p->complete(true);
  }
  T borrow() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }
  Receiver subscribe() const { return Receiver(s_); }

 private:
  std::shared_ptr<State> s_;
};

enum class SendStatus { Sent, Full, Closed };

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  PendingPtr<bool> receiver_waiter;
  std::deque<PendingPtr<bool>> sender_waiters;

  // Callers hold `mutex`.
  void wake_receiver() {
    if (auto p = std::exchange(receiver_waiter, nullptr)) p->complete(true);
  }
  void wake_senders() {
    auto all = std::exchange(sender_waiters, {});
    for (auto& p : all) p->complete(true);
  }
};

// Sending side of a bounded FIFO queue; copies share the queue, and the
// queue closes for the receiver when the last copy goes.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<QueueState<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->wake_receiver();
    s_.reset();
  }

  // Never waits: Full when `capacity` values are waiting, Closed when the
  // receiver is gone.
  SendStatus try_send(T value) const {
    if (!s_) return SendStatus::Closed;
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver_alive) return SendStatus::Closed;
    if (s_->items.size() >= s_->capacity) return SendStatus::Full;
    s_->items.push_back(std::move(value));
    s_->wake_receiver();
    return SendStatus::Sent;
  }

  // Waits for room; false when the receiver is gone.
  awaitable<bool> send(T value) const {
    for (;;) {
      std::optional<bool> outcome;
      co_await suspend<bool>([&](const PendingPtr<bool>& p) {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver_alive) {
          outcome = false;
        } else if (s_->items.size() < s_->capacity) {
          s_->items.push_back(std::move(value));
          s_->wake_receiver();
          outcome = true;
        } else {
          s_->sender_waiters.push_back(p);
          p->set_on_abort([s = s_, p = std::weak_ptr<Pending<bool>>(p)] {
            std::lock_guard lock(s->mutex);
            if (auto strong = p.lock()) erase_waiter(s->sender_waiters, strong);
          });
          return;
        }
        p->complete(true);
      });
      if (outcome) co_return *outcome;
    }
  }

  bool closed() const {
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_alive;
  }

 private:
  std::shared_ptr<QueueState<T>> s_;
};

// Receiving side (one per queue). Dropping it closes the queue for senders.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<QueueState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; nullopt once empty with no sender left.
  awaitable<std::optional<T>> recv() {
    for (;;) {
      std::optional<std::optional<T>> outcome;
      co_await suspend<bool>([&](const PendingPtr<bool>& p) {
        std::lock_guard lock(s_->mutex);
        if (!s_->items.empty()) {
          outcome.emplace(std::move(s_->items.front()));
          s_->items.pop_front();
          s_->wake_senders();
        } else if (s_->senders == 0) {
          outcome.emplace(std::nullopt);
        } else {
          s_->receiver_waiter = p;
          p->set_on_abort([s = s_, p = std::weak_ptr<Pending<bool>>(p)] {
            std::lock_guard lock(s->mutex);
            if (auto strong = p.lock(); strong && s->receiver_waiter == strong) s->receiver_waiter = nullptr;
          });
          return;
        }
        p->complete(true);
      });
      if (outcome) co_return std::move(*outcome);
    }
  }

  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    s_->wake_senders();
    s_.reset();
  }

 private:
  std::shared_ptr<QueueState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// Handle of a task started with spawn_task. Copies share the task; dropping
// every handle leaves the task running.
class Task {
 public:
  struct State {
    explicit State(asio::strand<Runtime::Executor> s) : strand(std::move(s)) {}
    asio::strand<Runtime::Executor> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
  };

  Task() = default;
  explicit Task(std::shared_ptr<State> s) : s_(std::move(s)) {}

  // Ends the task at its current or next wait; it does not run on.
  void abort() const {
    if (!s_) return;
    asio::post(s_->strand, [s = s_] { s->signal.emit(asio::cancellation_type::all); });
  }
  bool finished() const { return !s_ || s_->finished.load(); }
  bool valid() const { return s_ != nullptr; }

 private:
  std::shared_ptr<State> s_;
};

// Starts `f` (a callable returning awaitable<void>) as a task on its own
// strand. An abort ends it quietly; any other escaping exception is written
// to the diagnostic stream.
template <class F>
Task spawn_task(F f) {
  auto state = std::make_shared<Task::State>(asio::make_strand(runtime().executor()));
  asio::co_spawn(state->strand, std::move(f),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                   state->finished = true;
                   if (error && !detail::is_abort(error)) keyloft::detail::report_task_exception(error);
                 }));
  return Task(state);
}

// From a thread outside the run-time: runs the coroutine `f` as a task on
// its own strand and waits for its value.
template <class F>
auto block_on_task(F f) {
  using T = typename keyloft::detail::awaitable_value<std::invoke_result_t<F&>>::type;
  if constexpr (std::is_void_v<T>) {
    return asio::co_spawn(asio::make_strand(runtime().executor()), std::move(f), asio::use_future).get();
  } else {
    // (A future's value must be default-constructible; Result is not.)
    auto boxed = [f = std::move(f)]() mutable -> awaitable<std::optional<T>> { co_return co_await f(); };
    return std::move(
        *asio::co_spawn(asio::make_strand(runtime().executor()), std::move(boxed), asio::use_future).get());
  }
}

// Limit of one Bluetooth operation (5 s); tests shorten it.
std::chrono::milliseconds ble_operation_timeout();
void set_ble_operation_timeout(std::chrono::milliseconds limit);

// Limit of every single BlueZ method call (10 s, the longest wait of the
// plug-in), so a BlueZ that never answers holds up only that call; the
// 5-second operations above end first. Tests shorten it.
std::chrono::milliseconds bus_call_timeout();
void set_bus_call_timeout(std::chrono::milliseconds limit);

std::string timeout_text(const std::string& operation);
// True for a text made by timeout_text.
bool is_timeout_text(const std::string& text);

// Runs `op` with `limit`, counted from the first run. When the limit passes
// first the operation is cancelled and the answer is "Timeout during
// execution of {operation}".
template <class T>
awaitable<Result<T>> with_timeout(std::string operation, std::chrono::milliseconds limit, awaitable<Result<T>> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto raced = co_await (std::move(op) || deadline.async_wait(asio::use_awaitable));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return Err{timeout_text(operation)};
}

// with_timeout with the operation limit.
template <class T>
awaitable<Result<T>> with_ble_timeout(std::string operation, awaitable<Result<T>> op) {
  co_return co_await with_timeout<T>(std::move(operation), ble_operation_timeout(), std::move(op));
}

}  // namespace keyloft::ble
