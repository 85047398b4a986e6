#pragma once
// Test support: runs a coroutine on the process-wide run-time and waits for
// its value from the test thread. Unlike Runtime::block_on, the value need
// not be default-constructible (a Result, for one).
//
//   Result<Collected> got = keyloft::testing::await_sync([&] { return fetch_all(client, request); });

#include <optional>
#include <type_traits>
#include <utility>

#include "lib/runtime.hpp"

namespace keyloft::testing {

template <class F>
auto await_sync(F f) {
  using T = typename detail::awaitable_value<std::invoke_result_t<F&>>::type;
  auto slot =
      runtime().block_on([f = std::move(f)]() mutable -> asio::awaitable<std::optional<T>> { co_return co_await f(); });
  return std::move(*slot);
}

}  // namespace keyloft::testing
