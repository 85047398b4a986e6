#pragma once
// The Bluetooth LE plug-in "wendle" at start-up: the process-wide handler
// cell and the plug-in itself.
//
//   bridge->add_plugin(ble::wendle_init());   // first among the plug-ins
//
// wendle_init runs on the main thread, on the async run-time's first use:
// it builds the empty handler (no bus connection, no adapter: those come
// with the first command that needs them, so a machine without Bluetooth
// starts normally) and stores it in the cell, which then holds it until the
// process ends. A cell that is already set keeps its handler.

#include <memory>

#include "handler.hpp"
#include "shell/app_handle.hpp"

namespace keyloft::ble {

// The handler in the cell, or nullptr before start-up stored it.
std::shared_ptr<BleHandler> ble_handler();
// False when the cell already held a handler (the new one is dropped).
bool store_ble_handler(std::shared_ptr<BleHandler> handler);

shell::Plugin wendle_init();

}  // namespace keyloft::ble
