/*
 * Carries out BleHandler's operations over the BlueZ client: getting an adapter, scanning in timed
 * passes, connecting with retries, listing services, and GATT reads, writes and subscriptions.
 * State is split across several async locks (adapter_, known_devices_, connected_device_,
 * handler_state_, notification_listeners_), taken briefly and released before most bus calls,
 * while gatt_lock_ is held around the GATT bus operations. Long-lived tasks (the central event
 * follower, the scan passes, the notification listener and the per-channel forwarders) are spawned
 * and stored so that a newer one can abort the older. The connected_ watch holds the link flag
 * that connect and disconnect wait on and that the event follower updates.
 */
#include "handler.hpp"

#include <algorithm>

#include "lib/diagnostics.hpp"

namespace keyloft::ble {

namespace {

using namespace asio::experimental::awaitable_operators;

// Wraps a client-library call so its failure carries the stack prefix.
template <class T>
awaitable<Result<T>> stack(awaitable<Result<T>> op) {
  auto r = co_await std::move(op);
  // A success passes through untouched; a failure is rewrapped by stack_error.
  if (!r) co_return stack_error(r.error());
  co_return r;
}

awaitable<void> sleep(std::chrono::milliseconds d) {
  co_await runtime().sleep_for(d);
  // Checking after the pause makes an aborted scan stop at its next sleep instead of running
  // another pass.
  co_await throw_if_aborted();
}

std::optional<std::string> device_address(const bluez::Peripheral& p) {
  auto a = p.address();
  // A peripheral whose address cannot be read yields nullopt, and callers skip it.
  if (!a) return std::nullopt;
  return address_text(*a);
}

}  // namespace

// Decodes each multi-byte sequence and rejects bad lead bytes, truncated sequences, bad
// continuation bytes, overlong forms, surrogates and values past U+10FFFF. Example: C3 A9 gives n
// 1 and cp (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so it passes and i moves on by 2; C0
// 80 decodes to 0, below 0x80, and is rejected as overlong.
bool valid_utf8(const Bytes& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n. Example: size 2, i 0, n 2 needs index 2, which
    // does not exist, so the check fails.
    if (i + n >= b.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// ---- forwarding tasks ----

awaitable<void> forward_json(Receiver<nlohmann::ordered_json> rx, Channel channel) {
  while (auto value = co_await rx.recv()) {
    // Ends when the queue closes or the page channel refuses a value.
    if (!channel(*value)) co_return;
  }
}

awaitable<void> forward_flags(Receiver<bool> rx, Channel channel) {
  while (auto value = co_await rx.recv()) {
    if (!channel(*value)) co_return;
  }
}

awaitable<void> forward_notifications(Receiver<Bytes> rx, Channel channel) {
  while (auto value = co_await rx.recv()) (void)channel(*value);  // a failed send is ignored
}

awaitable<void> forward_notifications_as_text(Receiver<Bytes> rx, Channel channel) {
  while (auto value = co_await rx.recv()) {
    // The first value that is not valid UTF-8 ends the task, which drops the receiver.
    if (!valid_utf8(*value)) co_return;
    (void)channel(std::string(value->begin(), value->end()));
  }
}

// ---- adapter and central events ----

awaitable<Result<bluez::Adapter>> BleHandler::acquire_adapter() {
  // The lock is never held across a bus call: a BlueZ that does not answer
  // would hold up every command that needs the adapter.
  std::shared_ptr<bluez::Client> client;
  {
    auto held = co_await adapter_.lock();
    if (held->adapter) {
      // Fast path: the held adapter is reused while its client still lists it as an adapter
      // object.
      if (held->adapter->client()->has(held->adapter->path(), bluez::kAdapter)) co_return *held->adapter;
      // BlueZ restarted (or the adapter went): look again on the same connection.
      client = held->adapter->client();
    }
  }
  if (!client) {
    auto created = co_await bluez::Client::create();
    // A new client is created only when no adapter was ever held.
    if (!created) co_return stack_error(created.error());
    client = std::move(*created);
  }
  auto adapters = co_await client->adapters();
  if (!adapters) co_return stack_error(adapters.error());
  // An empty adapter list fails with NoAdapters instead of picking nothing.
  if (adapters->empty()) co_return fail(BleErrorKind::NoAdapters);
  auto held = co_await adapter_.lock();
  // Another command may have taken one meanwhile: that one stays.
  if (held->adapter && held->adapter->client()->has(held->adapter->path(), bluez::kAdapter)) co_return *held->adapter;
  // Only the first adapter the client reports is used.
  bluez::Adapter adapter(client, adapters->front());
  // The event follower watches one adapter's devices: another adapter needs its own.
  if (!held->adapter || held->adapter->path() != adapter.path() || held->adapter->client() != client) {
    // The old follower is aborted before the new one starts, so at most one follower runs per held
    // adapter.
    if (held->events.valid()) held->events.abort();
    auto events = adapter.events();
    auto self = shared_from_this();
    held->events = spawn_task([self, events = std::make_shared<Result<bluez::Stream<bluez::DeviceEvent>>>(
                                         std::move(events))]() -> awaitable<void> {
      // If the event stream could not be opened, the follower ends at once and the adapter is
      // still returned.
      if (!*events) co_return;
      co_await self->run_central_events(std::move(**events));
    });
  }
  held->adapter = adapter;
  co_return adapter;
}

awaitable<void> BleHandler::run_central_events(bluez::Stream<bluez::DeviceEvent> events) {
  while (auto event = co_await events.values.recv()) {
    std::optional<std::string> held_id;
    {
      auto held = co_await connected_device_.lock();
      // The id is copied and the lock is released before the event is judged.
      if (*held) held_id = (*held)->id();
    }
    // Only the held device counts: another device (headphones, a second
    // instrument) connecting or dropping leaves this connection alone.
    if (!held_id || *held_id != event->path) continue;
    if (event->kind == bluez::DeviceEvent::Connected) {
      // A Connected event for the held device only raises the flag; nothing else changes.
      connected_.send(true);
      continue;
    }
    {
      auto held = co_await connected_device_.lock();
      // A disconnection tears down in order: the held device, the listeners, the listener task and
      // the disconnect callback, then the characteristic list, and last the flag and the
      // connection update.
      held->reset();
    }
    {
      auto listeners = co_await notification_listeners_.lock();
      listeners->clear();
    }
    {
      auto state = co_await handler_state_.lock();
      if (state->listener_task.valid()) state->listener_task.abort();
      state->listener_task = Task();
      // The exchange leaves null behind, so each connection's callback runs at most once.
      if (auto cb = std::exchange(state->on_disconnect, nullptr)) cb();
      state->characteristic_list.clear();
    }
    // The flag first: whoever hears "disconnected" finds it down already.
    connected_.send(false);
    co_await send_update(true, false);
  }
}

awaitable<void> BleHandler::send_update(bool connection, bool value) {
  auto state = co_await handler_state_.lock();
  auto& senders = connection ? state->connection_update_senders : state->scanning_update_senders;
  // Picks the connection or the scanning senders by the first argument, and awaits each send while
  // handler_state_ stays locked.
  for (auto& s : senders) (void)co_await s.send(value);  // a gone receiver is skipped
}

awaitable<std::string> BleHandler::adapter_state() {
  auto adapter = co_await acquire_adapter();
  // A failed acquisition becomes the "no state" text instead of an error.
  if (!adapter) co_return adapter_state_text(std::nullopt);
  auto state = adapter->state();
  co_return adapter_state_text(state ? std::optional(*state) : std::nullopt);
}

awaitable<Result<std::uint16_t>> BleHandler::mtu() {
  auto held = co_await connected_device_.lock();
  // Fails while no device is held; otherwise the held peripheral reports its own mtu.
  if (!*held) co_return fail(BleErrorKind::NoDeviceConnected);
  co_return (*held)->mtu();
}

// ---- scanning ----

awaitable<Result<void>> BleHandler::scan(std::uint64_t timeout_ms, Channel on_devices) {
  // With capacity 1, a scan pass's send waits until the forwarder has handed the previous list to
  // the page.
  auto [tx, rx] = make_queue<nlohmann::ordered_json>(1);
  spawn_task([rx = std::make_shared<Receiver<nlohmann::ordered_json>>(std::move(rx)),
              on_devices]() mutable -> awaitable<void> { co_await forward_json(std::move(*rx), on_devices); });
  co_return co_await discover(device_filter::None{}, timeout_ms, std::move(tx));
}

awaitable<Result<void>> BleHandler::discover(DeviceFilter filter, std::uint64_t timeout_ms,
                                             std::optional<Sender<nlohmann::ordered_json>> sender) {
  if (auto* masked = std::get_if<device_filter::ManufacturerDataMasked>(&filter);
      masked && masked->data.size() != masked->mask.size())
    co_return fail(BleErrorKind::InvalidFilterMask);
  auto adapter = co_await acquire_adapter();
  if (!adapter) co_return Err{adapter.error()};
  {
    auto state = co_await handler_state_.lock();
    // Aborting first keeps the old pass task from reaching its closing stop_scan, which would
    // switch the new discovery off.
    if (state->scan_task.valid()) state->scan_task.abort();
    state->scan_task = Task();
  }
  // (No lock across the bus calls: the connection and GATT commands need it.)
  (void)co_await adapter->stop_scan();
  auto started = co_await stack(adapter->start_scan());
  if (!started) co_return started;
  // Listeners hear "scanning" only after start_scan has succeeded.
  co_await send_update(false, true);
  {
    auto state = co_await handler_state_.lock();
    // A task still here belongs to a discovery started meanwhile: left
    // running, it would later stop this one.
    if (state->scan_task.valid()) state->scan_task.abort();
    auto self = shared_from_this();
    state->scan_task = spawn_task([self, filter = std::move(filter), a = *adapter, timeout_ms,
                                   sender = std::move(sender)]() mutable -> awaitable<void> {
      co_await self->run_scan_passes(std::move(filter), std::move(a), timeout_ms, std::move(sender));
    });
  }
  // Returns as soon as discovery is started; the passes run on in the stored task.
  co_return Result<void>{};
}

awaitable<void> BleHandler::run_scan_passes(DeviceFilter filter, bluez::Adapter adapter, std::uint64_t timeout_ms,
                                            std::optional<Sender<nlohmann::ordered_json>> sender) {
  {
    auto known = co_await known_devices_.lock();
    // Each scan run starts with an empty set of known devices, so connect's look-ups only see what
    // this run lists or what BlueZ still knows.
    known->clear();
  }
  // At least one pass. Example: a timeout below one interval gives 1 pass, and three and a half
  // intervals give 3.
  const std::uint64_t passes = std::max<std::uint64_t>(1, timeout_ms / kScanPassIntervalMs);
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    co_await sleep(timings.scan_pass);
    if (!adapter.client()->has(adapter.path(), bluez::kAdapter)) {
      diagnostic_line("ble: scan ended: the adapter is gone");
      break;
    }
    std::vector<BleScanDevice> list;
    for (const auto& p : adapter.peripherals()) {
      auto props = p.properties();
      if (!filter_keeps(filter, props)) continue;
      auto address = device_address(p);
      if (!props || !address) continue;
      auto connected = p.is_connected();
      // Devices whose properties, address or connection state cannot be read are left out.
      if (!connected) continue;
      {
        auto known = co_await known_devices_.lock();
        (*known)[*address] = p;
      }
      // The name falls back to the peripheral's display id when no local name is advertised.
      list.push_back({*address, props->local_name.value_or(p.display_id()), *connected, std::move(*props)});
    }
    // Sorting by address keeps the order the same from one pass to the next.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    // Connect's own discovery has no sender, so it only fills the known devices.
    if (list.empty() || !sender) continue;
    auto json = nlohmann::ordered_json::array();
    for (const auto& d : list) json.push_back(to_json(d));
    // The page stopped listening, so the scan ends early but still switches discovery off below.
    if (!co_await sender->send(std::move(json))) break;  // the page stopped listening
  }
  // Every end but an abort switches discovery off and tells the listeners.
  (void)co_await adapter.stop_scan();
  co_await send_update(false, false);
}

awaitable<Result<void>> BleHandler::stop_discovery() {
  {
    auto state = co_await handler_state_.lock();
    // The pass task is aborted first so it sends no more lists; discovery is then stopped here
    // instead.
    if (state->scan_task.valid()) state->scan_task.abort();
    state->scan_task = Task();
  }
  // This can create a client when no adapter was held yet.
  auto adapter = co_await acquire_adapter();
  if (!adapter) co_return Err{adapter.error()};
  (void)co_await adapter->stop_scan();
  co_await send_update(false, false);
  co_return Result<void>{};
}

awaitable<Result<void>> BleHandler::scanning_state(Channel update) {
  auto [tx, rx] = make_queue<bool>(1);
  bool scanning = false;
  {
    auto state = co_await handler_state_.lock();
    state->scanning_update_senders.push_back(std::move(tx));
    // A finished task counts as not scanning; only a valid, unfinished one counts as scanning.
    scanning = state->scan_task.valid() && !state->scan_task.finished();
  }
  (void)update(scanning);
  spawn_task([rx = std::make_shared<Receiver<bool>>(std::move(rx)), update]() -> awaitable<void> {
    co_await forward_flags(std::move(*rx), update);
  });
  co_return Result<void>{};
}

// ---- connection ----

awaitable<bool> BleHandler::flag_changed_within(Watch<bool>::Receiver& rx) {
  asio::steady_timer limit(co_await asio::this_coro::executor, timings.link_wait);
  // Races the flag change against the link_wait timer; index 0 means the flag changed first.
  auto r = co_await (rx.changed() || limit.async_wait(asio::use_awaitable));
  co_return r.index() == 0;
}

// Waits (bounded) until BlueZ reports the device's link up or down.
awaitable<bool> BleHandler::wait_link(const bluez::Peripheral& device, bool connected) {
  // Subscribing before the first check ensures no generation change between the check and the wait
  // is missed.
  auto rx = device.client()->generation().subscribe();
  const auto deadline = std::chrono::steady_clock::now() + timings.link_wait;
  for (;;) {
    auto now = device.is_connected();
    // A device that is gone counts as disconnected: true when waiting for down, false when waiting
    // for up.
    if (!now) co_return !connected;  // the device is gone: it is not connected
    if (*now == connected) co_return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    // The deadline covers the whole wait, across all generation changes.
    if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
    asio::steady_timer limit(co_await asio::this_coro::executor, left);
    (void)co_await (rx.changed() || limit.async_wait(asio::use_awaitable));
  }
}

std::optional<bluez::Peripheral> BleHandler::lookup(std::map<std::string, bluez::Peripheral>& known,
                                                    const std::optional<bluez::Adapter>& adapter,
                                                    const std::string& address) {
  // A known entry is used only while the client still lists its object as a device; otherwise the
  // adapter is asked, and the answer replaces the entry.
  if (auto it = known.find(address); it != known.end() && it->second.client()->has(it->second.id(), bluez::kDevice))
    return it->second;
  // A remembered device that no scan pass listed yet, or one BlueZ lists
  // anew after a restart: BlueZ may know it.
  if (adapter) {
    if (auto p = adapter->find(address)) {
      known[address] = *p;
      return p;
    }
  }
  return std::nullopt;
}

awaitable<std::optional<bluez::Adapter>> BleHandler::held_adapter() {
  auto held = co_await adapter_.lock();
  // Returns a copy of the held adapter, or nullopt, without any bus calls.
  co_return held->adapter;
}

awaitable<std::optional<bluez::Peripheral>> BleHandler::find_device(const std::string& address) {
  auto adapter = co_await held_adapter();
  auto known = co_await known_devices_.lock();
  co_return lookup(*known, adapter, address);
}

awaitable<Result<void>> BleHandler::connect_peripheral(const std::string& address) {
  // Subscribing before the connect ensures a flag change made by the event follower during the
  // call is not missed.
  auto rx = connected_.subscribe();
  auto adapter = co_await held_adapter();
  std::optional<bluez::Peripheral> device;
  {
    // Only for the look-up: the scan passes and other look-ups go on
    // while this attempt waits for BlueZ.
    auto known = co_await known_devices_.lock();
    device = lookup(*known, adapter, address);
  }
  // The address goes into the error detail.
  if (!device) co_return fail(BleErrorKind::UnknownPeripheral, address);
  {
    auto held = co_await connected_device_.lock();
    *held = *device;
  }
  auto connected = device->is_connected();
  if (!connected) co_return stack_error(connected.error());
  if (*connected) {
    // Already linked in BlueZ: only the flag is raised.
    connected_.send(true);
    co_return Result<void>{};
  }
  {
    auto gatt = co_await gatt_lock_.lock();
    auto up = co_await with_ble_timeout<void>("Connect", stack(device->connect()));
    if (!up) co_return up;
  }
  // If the flag is still down, waits a bounded time for a change, then decides by the current flag
  // value.
  if (!rx.borrow_and_update()) (void)co_await flag_changed_within(rx);  // bounded
  if (!connected_.borrow()) co_return fail(BleErrorKind::ConnectionFailed);
  co_return Result<void>{};
}

awaitable<Result<void>> BleHandler::connect(std::string address, Channel on_disconnect) {
  // The page hears a disconnection as null on its channel.
  auto notify_disconnect = [on_disconnect] { (void)on_disconnect(nullptr); };

  // Another device held: disconnect it first, so it does not stay linked
  // without anyone knowing (its page channel gets its null).
  std::optional<std::string> held_address;
  {
    auto held = co_await connected_device_.lock();
    // A held device with no readable address counts as "".
    if (*held) held_address = device_address(**held).value_or("");
  }
  if (held_address && *held_address != address) (void)co_await disconnect_device();

  bool empty = false;
  {
    auto known = co_await known_devices_.lock();
    empty = known->empty();
  }
  if (empty) {
    // Nothing known yet: discovery runs without a sender for connect_discovery, only to fill the
    // known devices.
    auto found = co_await discover(device_filter::None{}, timings.connect_discovery.count(), std::nullopt);
    if (!found) co_return found;
    // Give discovery its time to find the asked address (bounded).
    const auto deadline = std::chrono::steady_clock::now() + timings.connect_discovery;
    // Polls every 50 ms until the address is found or the deadline passes; not finding it is left
    // to connect_peripheral's look-up.
    while (!co_await find_device(address) && std::chrono::steady_clock::now() < deadline)
      co_await sleep(std::chrono::milliseconds(50));
  }
  (void)co_await stop_discovery();

  Result<void> last = Result<void>{};
  // Up to three attempts with a pause between them. Example: three failures give two pauses and
  // return the last error.
  for (int attempt = 0; attempt < 3; ++attempt) {
    last = co_await connect_peripheral(address);
    if (last) break;
    if (attempt < 2) co_await sleep(timings.connect_retry_pause);
  }
  if (!last) {
    {
      // On final failure the held device is cleared and the flag lowered, so the handler shows no
      // connection.
      auto held = co_await connected_device_.lock();
      held->reset();
    }
    connected_.send(false);
    co_return last;
  }

  std::optional<bluez::Peripheral> device;
  {
    auto held = co_await connected_device_.lock();
    // Read again because the event follower may have cleared the held device since the attempt
    // succeeded.
    device = *held;
  }
  if (!device) co_return fail(BleErrorKind::NoDeviceConnected);
  {
    auto gatt = co_await gatt_lock_.lock();
    auto found = co_await with_ble_timeout<void>("discover services", stack(device->discover_services()));
    if (!found) co_return found;
  }
  // Replaces the characteristic list that gatt_target searches.
  auto entries = characteristic_entries(device->services());
  {
    auto state = co_await handler_state_.lock();
    state->on_disconnect = notify_disconnect;
    state->characteristic_list = std::move(entries);
    // Taken while handler_state_ is still held, so the lock order here is handler_state_ then
    // connected_device_.
    auto held = co_await connected_device_.lock();
    // One listener per connection: a second one would hand every note over twice.
    if (state->listener_task.valid()) state->listener_task.abort();
    auto self = shared_from_this();
    // The listener gets a copy of the held device as it stands now.
    state->listener_task =
        spawn_task([self, d = *held]() -> awaitable<void> { co_await self->listen_notifications(d); });
  }
  co_await send_update(true, true);
  co_return Result<void>{};
}

awaitable<Result<void>> BleHandler::disconnect_device() {
  auto rx = connected_.subscribe();
  std::optional<bluez::Peripheral> device;
  {
    // Not held across the call: GATT commands and the event follower need it.
    auto held = co_await connected_device_.lock();
    // Nothing held, or a held device BlueZ reports as down or cannot read, both fail with
    // NoDeviceConnected.
    if (!*held) co_return fail(BleErrorKind::NoDeviceConnected);
    device = **held;
  }
  auto connected = device->is_connected();
  if (!connected || !*connected) co_return fail(BleErrorKind::NoDeviceConnected);
  // A false flag here (the link came up unseen) is no reason to refuse:
  // the disconnection event below brings flag and device back in step.
  (void)rx.borrow_and_update();
  auto down = co_await device->disconnect();
  if (!down) co_return stack_error(down.error());
  (void)co_await flag_changed_within(rx);
  // The flag goes down only through the event follower; if it is still up after the bounded wait,
  // the disconnection counts as failed.
  if (rx.borrow()) co_return fail(BleErrorKind::DisconnectFailed);
  co_return Result<void>{};
}

awaitable<Result<void>> BleHandler::connection_state(Channel update) {
  auto [tx, rx] = make_queue<bool>(1);
  {
    auto state = co_await handler_state_.lock();
    state->connection_update_senders.push_back(std::move(tx));
  }
  (void)update(connected_.borrow());
  spawn_task([rx = std::make_shared<Receiver<bool>>(std::move(rx)), update]() -> awaitable<void> {
    co_await forward_flags(std::move(*rx), update);
  });
  co_return Result<void>{};
}

awaitable<Result<nlohmann::ordered_json>> BleHandler::list_services(std::string address) {
  std::optional<bluez::Peripheral> device;
  {
    auto held = co_await connected_device_.lock();
    // The held device is reused only when its address matches the requested one.
    if (*held && device_address(**held) == address) device = **held;
  }
  bool temporary = false;
  if (!device) {
    {
      auto known = co_await known_devices_.lock();
      // Only the scan's known devices are searched here; the adapter is not asked.
      if (auto it = known->find(address); it != known->end()) device = it->second;
    }
    if (!device) co_return fail(BleErrorKind::UnknownPeripheral, address);
    auto connected = device->is_connected();
    if (!connected) co_return stack_error(connected.error());
    if (!*connected) {
      // A look at another device stays local: the held connection, its
      // flag, listeners and channels are not touched.
      temporary = true;
      {
        auto gatt = co_await gatt_lock_.lock();
        auto up = co_await with_ble_timeout<void>("Connect", stack(device->connect()));
        if (!up) co_return Err{up.error()};
      }
      if (!co_await wait_link(*device, true)) co_return fail(BleErrorKind::ConnectionFailed);
    }
  }
  // Services are treated as unresolved when the property is missing, not a boolean, or false,
  // which triggers discovery.
  auto resolved = device->client()->props(device->id(), bluez::kDevice);
  const bool known_services = resolved && resolved->count("ServicesResolved") &&
                              resolved->at("ServicesResolved").boolean() && *resolved->at("ServicesResolved").boolean();
  if (!known_services) {
    auto gatt = co_await gatt_lock_.lock();
    auto found = co_await with_ble_timeout<void>("discover services", stack(device->discover_services()));
    if (!found) co_return Err{found.error()};
  }
  // Built while the link is still up, before any temporary disconnection.
  auto answer = to_json(device->services());
  if (temporary) {
    auto down = co_await stack(device->disconnect());
    if (!down) co_return Err{down.error()};
    (void)co_await wait_link(*device, false);
  }
  co_return answer;
}

// ---- GATT ----

awaitable<Result<BleHandler::GattTarget>> BleHandler::gatt_target(const std::string& characteristic,
                                                                  const std::optional<std::string>& service) {
  std::optional<bluez::Peripheral> device;
  {
    auto held = co_await connected_device_.lock();
    if (!*held) co_return fail(BleErrorKind::NoDeviceConnected);
    device = **held;
  }
  // The device is copied under connected_device_, and the characteristic is looked up under
  // handler_state_, so a disconnection in between can empty the list.
  auto state = co_await handler_state_.lock();
  auto entry = service ? find_characteristic_in_service(state->characteristic_list, characteristic, *service)
                       : find_characteristic(state->characteristic_list, characteristic);
  if (!entry) co_return Err{entry.error()};
  co_return GattTarget{std::move(*device), std::move(*entry)};
}

awaitable<Result<void>> BleHandler::write_characteristic(std::string characteristic, std::optional<std::string> service,
                                                         Bytes data, bluez::WriteKind kind) {
  // gatt_lock_ is held across the target look-up and the write, so no other GATT operation runs in
  // between.
  auto gatt = co_await gatt_lock_.lock();
  auto target = co_await gatt_target(characteristic, service);
  if (!target) co_return Err{target.error()};
  co_return co_await stack(target->device.write(target->entry.info(), std::move(data), kind));
}

awaitable<Result<Bytes>> BleHandler::read_characteristic(std::string characteristic,
                                                         std::optional<std::string> service) {
  auto gatt = co_await gatt_lock_.lock();
  auto target = co_await gatt_target(characteristic, service);
  if (!target) co_return Err{target.error()};
  co_return co_await with_ble_timeout<Bytes>("read", stack(target->device.read(target->entry.info())));
}

awaitable<Result<Receiver<Bytes>>> BleHandler::subscribe_characteristic(std::string characteristic,
                                                                        std::optional<std::string> service) {
  // The queue is sized by kNotificationQueueCapacity; when it is full, listen_notifications drops
  // values.
  auto [tx, rx] = make_queue<Bytes>(kNotificationQueueCapacity);
  auto gatt = co_await gatt_lock_.lock();
  auto target = co_await gatt_target(characteristic, service);
  if (!target) co_return Err{target.error()};
  auto on = co_await with_ble_timeout<void>("subscribe", stack(target->device.subscribe(target->entry.info())));
  if (!on) co_return Err{on.error()};
  {
    auto listeners = co_await notification_listeners_.lock();
    // The listener is keyed by the entry's characteristic and service UUIDs, which is what
    // listen_notifications matches against.
    listeners->push_back({std::move(tx), target->entry.uuid, target->entry.service_uuid});
  }
  co_return std::move(rx);
}

awaitable<Result<void>> BleHandler::unsubscribe(std::string characteristic) {
  auto gatt = co_await gatt_lock_.lock();
  // No service is passed, so the look-up searches every service for the characteristic.
  auto target = co_await gatt_target(characteristic, std::nullopt);
  if (!target) co_return Err{target.error()};
  auto off = co_await with_ble_timeout<void>("unsubscribe", stack(target->device.unsubscribe(target->entry.info())));
  if (!off) co_return off;
  {
    auto listeners = co_await notification_listeners_.lock();
    // Removes every listener whose characteristic equals the given text, whatever its service.
    std::erase_if(*listeners, [&](const NotificationListener& l) { return l.characteristic == characteristic; });
  }
  co_return Result<void>{};
}

awaitable<void> BleHandler::listen_notifications(std::optional<bluez::Peripheral> device) {
  // Ends at once with no device or no notification stream.
  if (!device) co_return;
  auto stream = device->notifications();
  if (!stream) co_return;
  while (auto n = co_await stream->values.recv()) {
    // The listener lock is taken per notification, so subscriptions added later receive later
    // values.
    auto listeners = co_await notification_listeners_.lock();
    for (const auto& l : *listeners) {
      // Never waits: a full queue (the page is behind) drops the value.
      if (l.characteristic == n->characteristic_uuid && l.service == n->service_uuid) (void)l.queue.try_send(n->value);
    }
  }
}

awaitable<std::size_t> BleHandler::listener_count() {
  // Counts the registered notification listeners under their lock.
  auto listeners = co_await notification_listeners_.lock();
  co_return listeners->size();
}

awaitable<std::size_t> BleHandler::characteristic_count() {
  // Counts the characteristics recorded for the current connection.
  auto state = co_await handler_state_.lock();
  co_return state->characteristic_list.size();
}

}  // namespace keyloft::ble
