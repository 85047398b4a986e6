#pragma once
// Our BlueZ client: the objects of "org.bluez" (adapters, devices, GATT
// services, characteristics and descriptors) as the plug-in uses them, over
// one private system-bus connection (dbus.hpp).
//
//   auto client = co_await Client::create();          // connection only
//   auto adapters = co_await (*client)->adapters();   // GetManagedObjects
//   Adapter a{*client, adapters->front()};
//   co_await a.start_scan(); auto devices = a.peripherals();
//   Peripheral p = devices.front(); co_await p.connect(); co_await p.discover_services();
//
// The object cache starts from GetManagedObjects and is kept current by
// InterfacesAdded/InterfacesRemoved and PropertiesChanged, all applied on the
// connection's I/O thread in bus order; readers copy what they need under a
// mutex. When "org.bluez" changes hands (bluetoothd restarted) every cached
// object is reported removed and the cache is loaded again from the new
// owner. "Discover services" waits for the device's ServicesResolved.
// Listeners (event streams, notification streams) are called on the I/O
// thread and only ever try-send into queues. Errors are the bus's texts, or
// "Timeout during execution of {method}" for a call BlueZ leaves unanswered
// past bus_call_timeout() (the call is then cancelled).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../async.hpp"
#include "dbus.hpp"
#include "lib/result.hpp"

namespace keyloft::ble::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kGattDescriptor = "org.bluez.GattDescriptor1";

using Interfaces = std::map<std::string, dbus::Props>;

// One change of the object tree, as applied to the cache.
struct Change {
  enum Kind { Added, Removed, Properties } kind;
  std::string path;
  std::string interface;  // Properties: the interface; Added/Removed: each one
  dbus::Props changed;    // Properties/Added: the new values
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Opens the connection (on the blocking pool). Does not touch BlueZ yet.
  static awaitable<Result<std::shared_ptr<Client>>> create();

  // Replaces the object cache with GetManagedObjects' answer.
  awaitable<Result<void>> reload();
  // Reloads the object tree and answers the adapters' paths in path order.
  // A system without the BlueZ service has no adapters.
  awaitable<Result<std::vector<std::string>>> adapters();

  awaitable<Result<dbus::List>> call(const std::string& path, const char* interface, const char* method,
                                     std::vector<dbus::Arg> args = {});

  // Cache reads.
  std::optional<dbus::Props> props(const std::string& path, const char* interface) const;
  bool has(const std::string& path, const char* interface) const;
  // Paths (in path order) with `interface` whose object-path property `link` is `parent`.
  std::vector<std::string> children(const char* interface, const char* link, const std::string& parent) const;

  // Listeners run on the I/O thread after each change; remove by id.
  using Listener = std::function<void(const Change&)>;
  std::uint64_t listen(Listener fn);
  void unlisten(std::uint64_t id);

  // Bumped after every change: a reader waits for the cache to move on.
  Watch<std::uint64_t>& generation() { return generation_; }

  explicit Client(std::shared_ptr<dbus::Connection> bus);

 private:
  void on_signal(const dbus::Signal& s);
  // BlueZ changed hands: drops the cache, reloads it from a new owner.
  void owner_changed(const std::string& owner);
  void replace_all(const dbus::List& reply);
  void notify(const std::vector<Change>& changes);

  std::shared_ptr<dbus::Connection> bus_;
  mutable std::mutex mutex_;
  std::map<std::string, Interfaces> objects_;
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
  std::uint64_t next_listener_ = 1;
  Watch<std::uint64_t> generation_{0};
};

// Removes its listener when dropped.
class ListenerToken {
 public:
  ListenerToken() = default;
  ListenerToken(std::shared_ptr<Client> c, std::uint64_t id) : client_(std::move(c)), id_(id) {}
  ListenerToken(ListenerToken&& o) noexcept : client_(std::move(o.client_)), id_(o.id_) {}
  ListenerToken& operator=(ListenerToken&& o) noexcept {
    reset();
    client_ = std::move(o.client_);
    id_ = o.id_;
    return *this;
  }
  ~ListenerToken() { reset(); }
  void reset() {
    if (auto c = std::exchange(client_, nullptr)) c->unlisten(id_);
  }

 private:
  std::shared_ptr<Client> client_;
  std::uint64_t id_ = 0;
};

// A stream fed by a listener: values arrive in order until the source ends.
template <class T>
struct Stream {
  Receiver<T> values;
  ListenerToken token;
};

enum class Power { On, Off, Unknown };

struct DeviceEvent {
  enum Kind { Connected, Disconnected } kind;
  std::string path;
};

struct Notification {
  std::string characteristic_uuid;
  std::string service_uuid;
  std::vector<std::uint8_t> value;
};

// Properties of a peripheral as advertised.
struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
  std::optional<std::int16_t> tx_power;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> manufacturer_data;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> service_data;
  std::vector<std::string> services;
};

struct DescriptorInfo {
  std::string uuid;
};
struct CharacteristicInfo {
  std::string path;
  std::string uuid;
  std::string service_uuid;
  std::uint8_t properties = 0;
  std::vector<std::string> descriptors;
};
struct ServiceInfo {
  std::string path;
  std::string uuid;
  std::vector<CharacteristicInfo> characteristics;
};

enum class WriteKind { WithResponse, WithoutResponse };

class Peripheral {
 public:
  Peripheral() = default;
  Peripheral(std::shared_ptr<Client> c, std::string path) : client_(std::move(c)), path_(std::move(path)) {}

  const std::string& id() const { return path_; }
  // The object path without BlueZ's common prefix ("hci0/dev_AA_BB_...").
  std::string display_id() const;
  // "AA:BB:CC:DD:EE:FF" from the six-byte address; nullopt when unknown.
  std::optional<std::array<std::uint8_t, 6>> address() const;
  std::optional<PeripheralProperties> properties() const;
  Result<bool> is_connected() const;
  std::uint16_t mtu() const;

  awaitable<Result<void>> connect() const;
  awaitable<Result<void>> disconnect() const;
  // Waits for ServicesResolved (BlueZ resolves them on connection).
  awaitable<Result<void>> discover_services() const;
  std::vector<ServiceInfo> services() const;

  awaitable<Result<std::vector<std::uint8_t>>> read(const CharacteristicInfo& c) const;
  awaitable<Result<void>> write(const CharacteristicInfo& c, std::vector<std::uint8_t> value, WriteKind kind) const;
  awaitable<Result<void>> subscribe(const CharacteristicInfo& c) const;
  awaitable<Result<void>> unsubscribe(const CharacteristicInfo& c) const;
  // Value changes of this device's characteristics; ends when it disconnects.
  Result<Stream<Notification>> notifications() const;

  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  std::shared_ptr<Client> client_;
  std::string path_;
};

class Adapter {
 public:
  Adapter() = default;
  Adapter(std::shared_ptr<Client> c, std::string path) : client_(std::move(c)), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  Result<Power> state() const;
  // Powers the adapter, clears the discovery filter and starts discovery.
  awaitable<Result<void>> start_scan() const;
  awaitable<Result<void>> stop_scan() const;
  std::vector<Peripheral> peripherals() const;
  // The device of this adapter with that address text, if BlueZ knows it.
  std::optional<Peripheral> find(const std::string& address) const;
  // Connected / Disconnected of this adapter's devices, in bus order; a device
  // that is removed counts as disconnected.
  Result<Stream<DeviceEvent>> events() const;

  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  std::shared_ptr<Client> client_;
  std::string path_;
};

// The property byte of BlueZ's flag names ("read", "notify", ...).
std::uint8_t flags_byte(const std::vector<std::string>& flags);
// "AA:BB:CC:DD:EE:FF" (any case) -> bytes.
std::optional<std::array<std::uint8_t, 6>> parse_address(const std::string& text);

}  // namespace keyloft::ble::bluez
