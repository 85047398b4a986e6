#pragma once
// The Bluetooth LE plug-in's one handler: what it knows of the adapter, the
// devices seen, the connected device and its characteristics, the page
// channels that follow scanning, connection and notifications; and the
// operations the commands run against it. No JSON arguments come in here:
// commands.hpp reads them and hands plain values over.
//
// Threads: every operation is a coroutine on the async run-time; shared
// members are reached only under their own fair async locks. Lock order
// where they nest: known_devices, gatt_lock, handler_state,
// connected_device; the adapter lock is never held with another. No lock
// but gatt_lock (which keeps GATT operations one at a time) is held across
// a BlueZ call, and every call is bounded (bus_call_timeout), so a BlueZ
// that never answers holds up only the command that asked.
// Background tasks: the adapter's event follower (replaced only when another
// adapter is taken after a BlueZ restart),
// the scan passes, the notification listener of the connection, and one
// forwarding task per page channel.
//
// Errors: the texts of models.hpp (BleError), "failed to convert data to
// string" for text reads that are not UTF-8.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async.hpp"
#include "bluez/bluez.hpp"
#include "models.hpp"

namespace keyloft::ble {

// A page channel: sends one JSON value; false once the page side is gone.
using Channel = std::function<bool(const nlohmann::ordered_json&)>;

using Bytes = std::vector<std::uint8_t>;

// Waits of the plug-in that tests shorten.
struct Timings {
  std::chrono::milliseconds scan_pass{200};
  std::chrono::milliseconds connect_retry_pause{1000};
  // Discovery that a connect runs when no device was seen yet; it also
  // bounds the wait for the asked address to appear.
  std::chrono::milliseconds connect_discovery{1000};
  // Bound of every wait for a connection or disconnection to be reported.
  std::chrono::milliseconds link_wait{10000};
};

inline constexpr std::size_t kNotificationQueueCapacity = 512;
inline constexpr std::uint64_t kScanPassIntervalMs = 200;

struct NotificationListener {
  Sender<Bytes> queue;
  std::string characteristic;
  std::string service;
};

struct HandlerState {
  std::function<void()> on_disconnect;
  std::vector<CharacteristicEntry> characteristic_list;
  std::vector<Sender<bool>> connection_update_senders;
  std::vector<Sender<bool>> scanning_update_senders;
  Task listener_task;
  Task scan_task;
};

class BleHandler : public std::enable_shared_from_this<BleHandler> {
 public:
  BleHandler() = default;

  Timings timings;

  // Scanning.
  awaitable<Result<void>> scan(std::uint64_t timeout_ms, Channel on_devices);
  // Lists go to `sender` (none: no lists); a filter other than None keeps
  // only the peripherals it matches, in the lists and in the device map.
  awaitable<Result<void>> discover(DeviceFilter filter, std::uint64_t timeout_ms,
                                   std::optional<Sender<nlohmann::ordered_json>> sender);
  awaitable<Result<void>> stop_discovery();
  awaitable<Result<void>> scanning_state(Channel update);

  // Connection.
  awaitable<Result<void>> connect(std::string address, Channel on_disconnect);
  awaitable<Result<void>> connect_peripheral(const std::string& address);
  awaitable<Result<void>> disconnect_device();
  awaitable<Result<void>> connection_state(Channel update);
  awaitable<Result<nlohmann::ordered_json>> list_services(std::string address);

  // GATT.
  awaitable<Result<void>> write_characteristic(std::string characteristic, std::optional<std::string> service,
                                               Bytes data, bluez::WriteKind kind);
  awaitable<Result<Bytes>> read_characteristic(std::string characteristic, std::optional<std::string> service);
  awaitable<Result<Receiver<Bytes>>> subscribe_characteristic(std::string characteristic,
                                                              std::optional<std::string> service);
  awaitable<Result<void>> unsubscribe(std::string characteristic);

  // Adapter.
  awaitable<Result<bluez::Adapter>> acquire_adapter();
  awaitable<std::string> adapter_state();
  awaitable<Result<std::uint16_t>> mtu();

  void set_write_behavior(std::uint32_t timeout_ms, bool skip_waiting_on_success) {
    write_timeout_ms_ = timeout_ms;
    skip_waiting_on_success_ = skip_waiting_on_success;
  }

  // For tests: the connected flag now.
  bool connected_flag() const { return connected_.borrow(); }
  awaitable<std::size_t> listener_count();
  awaitable<std::size_t> characteristic_count();

 private:
  awaitable<void> run_central_events(bluez::Stream<bluez::DeviceEvent> events);
  awaitable<void> run_scan_passes(DeviceFilter filter, bluez::Adapter adapter, std::uint64_t timeout_ms,
                                  std::optional<Sender<nlohmann::ordered_json>> sender);
  awaitable<void> listen_notifications(std::optional<bluez::Peripheral> device);
  awaitable<void> send_update(bool connection, bool value);
  awaitable<std::optional<bluez::Adapter>> held_adapter();
  awaitable<std::optional<bluez::Peripheral>> find_device(const std::string& address);
  // Under known_devices: the map's handle of `address` while BlueZ still has
  // that object, else the adapter's device with that address.
  static std::optional<bluez::Peripheral> lookup(std::map<std::string, bluez::Peripheral>& known,
                                                 const std::optional<bluez::Adapter>& adapter,
                                                 const std::string& address);
  awaitable<bool> wait_link(const bluez::Peripheral& device, bool connected);
  awaitable<bool> flag_changed_within(Watch<bool>::Receiver& rx);
  // Under gatt_lock: the connected device and the characteristic's entry
  // (in `service` when given).
  struct GattTarget {
    bluez::Peripheral device;
    CharacteristicEntry entry;
  };
  awaitable<Result<GattTarget>> gatt_target(const std::string& characteristic,
                                            const std::optional<std::string>& service);

  AsyncLock<std::map<std::string, bluez::Peripheral>> known_devices_;
  AsyncLock<std::vector<NotificationListener>> notification_listeners_;
  Watch<bool> connected_{false};
  // The adapter in use and the task following its devices' events.
  struct AdapterSlot {
    std::optional<bluez::Adapter> adapter;
    Task events;
  };
  AsyncLock<AdapterSlot> adapter_;
  AsyncLock<HandlerState> handler_state_;
  AsyncLock<std::optional<bluez::Peripheral>> connected_device_;
  AsyncMutex gatt_lock_;
  // Stored and never read: writes behave the same whatever they hold.
  std::atomic<std::uint32_t> write_timeout_ms_{0};
  std::atomic<bool> skip_waiting_on_success_{false};
};

// Forwarding task bodies: queue -> page channel.
awaitable<void> forward_json(Receiver<nlohmann::ordered_json> rx, Channel channel);
awaitable<void> forward_flags(Receiver<bool> rx, Channel channel);
awaitable<void> forward_notifications(Receiver<Bytes> rx, Channel channel);
awaitable<void> forward_notifications_as_text(Receiver<Bytes> rx, Channel channel);

bool valid_utf8(const Bytes& bytes);

}  // namespace keyloft::ble
