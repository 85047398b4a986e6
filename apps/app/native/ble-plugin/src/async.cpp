/*
 * Holds the process-wide time limits that with_ble_timeout and Client::call read, the abort test
 * used by spawn_task, and the timeout error text. The limits are atomics, so tests can change them
 * from any thread while tasks read them; each read takes the value of that moment.
 */
#include "async.hpp"

#include <system_error>

namespace keyloft::ble {

namespace {
std::atomic<std::int64_t> g_operation_timeout_ms{5000};
std::atomic<std::int64_t> g_bus_call_timeout_ms{10000};
constexpr const char* kTimeoutPrefix = "Timeout during execution of ";
}  // namespace

namespace detail {
// Rethrows to inspect the type: only a std::system_error carrying asio's operation_aborted counts.
// Callers pass a non-null pointer, as spawn_task checks first.
bool is_abort(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}
}  // namespace detail

std::chrono::milliseconds ble_operation_timeout() { return std::chrono::milliseconds(g_operation_timeout_ms.load()); }
void set_ble_operation_timeout(std::chrono::milliseconds limit) { g_operation_timeout_ms = limit.count(); }

std::chrono::milliseconds bus_call_timeout() { return std::chrono::milliseconds(g_bus_call_timeout_ms.load()); }
void set_bus_call_timeout(std::chrono::milliseconds limit) { g_bus_call_timeout_ms = limit.count(); }

std::string timeout_text(const std::string& operation) { return kTimeoutPrefix + operation; }
// rfind at position 0 is a starts-with test: "Timeout during execution of read" matches, but a
// text holding the prefix further in does not.
bool is_timeout_text(const std::string& text) { return text.rfind(kTimeoutPrefix, 0) == 0; }

}  // namespace keyloft::ble
