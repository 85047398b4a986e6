#include "lib.hpp"

#include <atomic>

#include "commands.hpp"

namespace keyloft::ble {

namespace {
// Set once, never cleared: readers on any thread see it or nothing.
std::atomic<BleHandler*> g_cell{nullptr};
}  // namespace

std::shared_ptr<BleHandler> ble_handler() {
  BleHandler* h = g_cell.load(std::memory_order_acquire);
  // The cell's owner below keeps it alive, so shared_from_this holds.
  return h ? std::shared_ptr<BleHandler>(h->shared_from_this()) : nullptr;
}

bool store_ble_handler(std::shared_ptr<BleHandler> handler) {
  // Kept alive for the rest of the run by this deliberate extra owner.
  auto* keep = new std::shared_ptr<BleHandler>(handler);
  BleHandler* expected = nullptr;
  if (g_cell.compare_exchange_strong(expected, handler.get(), std::memory_order_acq_rel)) return true;
  delete keep;
  return false;
}

shell::Plugin wendle_init() {
  auto handler = runtime().block_on([] { return std::make_shared<BleHandler>(); });
  (void)store_ble_handler(std::move(handler));
  return make_wendle_plugin([] { return ble_handler(); });
}

}  // namespace keyloft::ble
