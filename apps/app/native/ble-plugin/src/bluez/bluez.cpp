#include "bluez.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace keyloft::ble::bluez {

namespace {

// Stripped by Peripheral::display_id, so "/org/bluez/hci0/dev_X" becomes "hci0/dev_X".
constexpr const char* kPathPrefix = "/org/bluez/";

// Keys that are not text are skipped, and a value that is not a dict gives an empty map.
dbus::Props to_props(const dbus::Value& v) {
  dbus::Props out;
  if (auto* d = v.dict()) {
    for (const auto& [key, value] : *d) {
      if (auto* k = key.text()) out[*k] = value;
    }
  }
  return out;
}

// Goes through unsigned char so bytes above 127 never reach tolower as negative values; used to
// give UUIDs one case.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An absent key and a value of another type both give nullopt, so callers cannot tell them apart.
std::optional<std::string> text_prop(const dbus::Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->second.text()) return std::nullopt;
  return *it->second.text();
}

std::optional<bool> bool_prop(const dbus::Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->second.boolean()) return std::nullopt;
  return *it->second.boolean();
}

// Strict descendant at any depth: "/a/b/c" and "/a/b/c/d" are children of "/a/b", but "/a/b"
// itself and "/a/bc" are not; the +1 demands at least one character after the slash.
bool is_child(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

// Error text in BlueZ's error-name form, used when an object is missing from the cache.
std::string not_found(const std::string& path) { return "org.bluez.Error.DoesNotExist: " + path + " not found"; }

// Unbounded in practice: bus events are never dropped between the I/O
// thread and the task reading them.
constexpr std::size_t kStreamCapacity = std::numeric_limits<std::size_t>::max();

}  // namespace

// Accepts only "XX:XX:XX:XX:XX:XX": exactly 17 characters, pair i at offset 3i, a colon at 3i-1
// (offsets 2, 5, 8, 11, 14).
std::optional<std::array<std::uint8_t, 6>> parse_address(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  std::array<std::uint8_t, 6> out{};
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    unsigned value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = text[i * 3 + j];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      // A digit counts c - '0', a letter its lower-case form minus 'a' plus 10, so "fF" gives
      // 15*16+15 = 255.
      value = value * 16 +
              static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    out[i] = static_cast<std::uint8_t>(value);
  }
  return out;
}

// Maps BlueZ's flag names onto GATT property bits; unknown names add nothing and repeats set the
// same bit again, so {"read", "notify"} gives 0x12.
std::uint8_t flags_byte(const std::vector<std::string>& flags) {
  static const std::pair<const char*, std::uint8_t> kBits[] = {
      {"broadcast", 0x01}, {"read", 0x02},     {"write-without-response", 0x04},      {"write", 0x08},
      {"notify", 0x10},    {"indicate", 0x20}, {"authenticated-signed-writes", 0x40}, {"extended-properties", 0x80},
  };
  std::uint8_t out = 0;
  for (const auto& f : flags) {
    for (const auto& [name, bit] : kBits) {
      if (f == name) out |= bit;
    }
  }
  return out;
}

Client::Client(std::shared_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}

awaitable<Result<std::shared_ptr<Client>>> Client::create() {
  // Opening the bus blocks, so it runs through run_blocking rather than on the async workers.
  auto bus = co_await runtime().run_blocking([] { return dbus::Connection::open_system(kService); });
  if (!bus) co_return Err{bus.error()};
  auto client = std::make_shared<Client>(*bus);
  // The handlers hold only weak pointers, so the connection that stores them does not keep the
  // Client alive; once the Client is gone, signals are dropped.
  std::weak_ptr<Client> weak = client;
  (*bus)->set_signal_handler([weak](const dbus::Signal& s) {
    if (auto c = weak.lock()) c->on_signal(s);
  });
  (*bus)->set_owner_handler([weak](const std::string& owner) {
    if (auto c = weak.lock()) c->owner_changed(owner);
  });
  co_return client;
}

awaitable<Result<dbus::List>> Client::call(const std::string& path, const char* interface, const char* method,
                                           std::vector<dbus::Arg> args) {
  // On timeout the error is "Timeout during execution of " plus the bare method name, such as
  // "Connect".
  co_return co_await with_timeout<dbus::List>(method, bus_call_timeout(),
                                              bus_->call(kService, path, interface, method, std::move(args)));
}

// The callback given to bus_->call hands the reply arguments to replace_all; reload itself reports
// only success or the error text. The weak pointer lets a reply that arrives after the Client is
// gone be ignored.
awaitable<Result<void>> Client::reload() {
  std::weak_ptr<Client> weak = shared_from_this();
  auto reply = co_await with_timeout<dbus::List>(
      "GetManagedObjects", bus_call_timeout(),
      bus_->call(kService, "/", dbus::kObjectManager, "GetManagedObjects", {}, [weak](const dbus::List& args) {
        if (auto c = weak.lock()) c->replace_all(args);
      }));
  if (!reply) co_return Err{reply.error()};
  co_return Result<void>{};
}

awaitable<Result<std::vector<std::string>>> Client::adapters() {
  // Reloads the whole tree first, so the list follows BlueZ as it is now rather than an older
  // cache.
  auto loaded = co_await reload();
  if (!loaded) {
    // No BlueZ service on this system: no adapters either.
    const auto& e = loaded.error();
    if (e.rfind("org.freedesktop.DBus.Error.ServiceUnknown", 0) == 0 ||
        e.rfind("org.freedesktop.DBus.Error.NameHasNoOwner", 0) == 0)
      co_return std::vector<std::string>{};
    co_return Err{e};
  }
  std::vector<std::string> out;
  // objects_ is shared with on_signal and owner_changed, so every read and write takes mutex_.
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_) {
    if (ifaces.count(kAdapter)) out.push_back(path);
  }
  co_return out;
}

void Client::owner_changed(const std::string& owner) {
  // The old owner's objects went with it. Each is reported removed, so a
  // connected device ends like any device that is gone.
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, ifaces] : objects_) {
      // One Removed change per interface of each object, so a device carrying two interfaces gives
      // two changes.
      for (const auto& [name, props] : ifaces) changes.push_back({Change::Removed, path, name, {}});
    }
    objects_.clear();
  }
  // The generation moves before listeners run, so a waiting discover_services wakes, finds the
  // device missing and ends with DoesNotExist.
  generation_.send(generation_.borrow() + 1);
  // Called outside mutex_: notify takes the lock itself, and listeners call back into props.
  notify(changes);
  // An empty owner means the service left the bus, so there is nothing to load.
  if (owner.empty()) return;
  // The new owner's objects, loaded afresh; its signals keep them current.
  // A failed load leaves the cache empty: the next adapter look-up reloads.
  std::weak_ptr<Client> weak = shared_from_this();
  // This handler is not a coroutine, so reload runs as its own task; its result is dropped.
  spawn_task([weak]() -> awaitable<void> {
    if (auto c = weak.lock()) (void)co_await c->reload();
  });
}

// The new map is built outside the lock and swapped in whole, so readers see either the old tree
// or the full new one. Paths and interface names that are not text are skipped, and a malformed
// reply empties the cache. No Change records go out: only generation waiters wake.
void Client::replace_all(const dbus::List& reply) {
  std::map<std::string, Interfaces> fresh;
  if (!reply.empty()) {
    if (auto* objects = reply[0].dict()) {
      for (const auto& [path, ifaces] : *objects) {
        if (!path.text()) continue;
        auto& entry = fresh[*path.text()];
        if (auto* d = ifaces.dict()) {
          for (const auto& [name, props] : *d) {
            if (name.text()) entry[*name.text()] = to_props(props);
          }
        }
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    objects_ = std::move(fresh);
  }
  generation_.send(generation_.borrow() + 1);
}

// Only three signals change the cache: InterfacesAdded merges properties and reports Added,
// InterfacesRemoved drops interfaces and reports Removed, PropertiesChanged merges values and
// reports Properties; every other signal is ignored.
void Client::on_signal(const dbus::Signal& s) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    if (s.interface == dbus::kObjectManager && s.member == "InterfacesAdded" && s.args.size() >= 2 &&
        s.args[0].text()) {
      const std::string& path = *s.args[0].text();
      if (auto* d = s.args[1].dict()) {
        for (const auto& [name, props] : *d) {
          if (!name.text()) continue;
          auto values = to_props(props);
          auto& target = objects_[path][*name.text()];
          // Merged rather than replaced, so cached properties missing from the signal are kept.
          for (auto& [k, v] : values) target[k] = v;
          changes.push_back({Change::Added, path, *name.text(), std::move(values)});
        }
      }
    } else if (s.interface == dbus::kObjectManager && s.member == "InterfacesRemoved" && s.args.size() >= 2 &&
               s.args[0].text()) {
      const std::string& path = *s.args[0].text();
      if (auto* names = s.args[1].list()) {
        auto it = objects_.find(path);
        for (const auto& name : *names) {
          if (!name.text()) continue;
          if (it != objects_.end()) it->second.erase(*name.text());
          // Reported even when the object was never cached.
          changes.push_back({Change::Removed, path, *name.text(), {}});
        }
        // An object without interfaces is dropped, so props and children no longer see it.
        if (it != objects_.end() && it->second.empty()) objects_.erase(it);
      }
    } else if (s.interface == dbus::kProperties && s.member == "PropertiesChanged" && s.args.size() >= 2 &&
               s.args[0].text()) {
      auto values = to_props(s.args[1]);
      // Changes to an uncached object are not stored, but listeners still get them.
      auto obj = objects_.find(s.path);
      if (obj != objects_.end()) {
        // operator[] adds the interface when the object is known but lacked it.
        auto& target = obj->second[*s.args[0].text()];
        for (auto& [k, v] : values) target[k] = v;
        if (s.args.size() >= 3) {
          if (auto* gone = s.args[2].list()) {
            for (const auto& g : *gone) {
              // Invalidated names leave the cache but are not listed in the Change.
              if (g.text()) target.erase(*g.text());
            }
          }
        }
      }
      changes.push_back({Change::Properties, s.path, *s.args[0].text(), std::move(values)});
    }
  }
  // A signal that changed nothing wakes no one.
  if (changes.empty()) return;
  generation_.send(generation_.borrow() + 1);
  notify(changes);
}

void Client::notify(const std::vector<Change>& changes) {
  // Listener pointers are copied under the lock and called without it, so a listener may call
  // props, listen or unlisten. The shared_ptr keeps a listener alive through its call even if it
  // is unlistened meanwhile. Every listener sees one change before the next.
  std::vector<std::shared_ptr<Listener>> copy;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  for (const auto& change : changes) {
    for (auto& l : copy) (*l)(change);
  }
}

std::uint64_t Client::listen(Listener fn) {
  std::lock_guard lock(mutex_);
  // An increasing counter, so ids are not handed out twice.
  const auto id = next_listener_++;
  listeners_[id] = std::make_shared<Listener>(std::move(fn));
  return id;
}

void Client::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Erasing an unknown id does nothing.
  listeners_.erase(id);
}

std::optional<dbus::Props> Client::props(const std::string& path, const char* interface) const {
  std::lock_guard lock(mutex_);
  auto obj = objects_.find(path);
  if (obj == objects_.end()) return std::nullopt;
  auto it = obj->second.find(interface);
  if (it == obj->second.end()) return std::nullopt;
  // Returned as a copy, so the caller may use it after the lock is released.
  return it->second;
}

bool Client::has(const std::string& path, const char* interface) const { return props(path, interface).has_value(); }

// Finds objects whose given interface has the link property equal to parent, such as GattService1
// objects whose "Device" is a device path; each call scans the whole cache.
std::vector<std::string> Client::children(const char* interface, const char* link, const std::string& parent) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, ifaces] : objects_) {
    auto it = ifaces.find(interface);
    if (it == ifaces.end()) continue;
    auto l = text_prop(it->second, link);
    if (l && *l == parent) out.push_back(path);
  }
  return out;
}

// ---- Peripheral ----

std::string Peripheral::display_id() const {
  const std::string prefix = kPathPrefix;
  // A path without the prefix is returned unchanged.
  return path_.rfind(prefix, 0) == 0 ? path_.substr(prefix.size()) : path_;
}

std::optional<std::array<std::uint8_t, 6>> Peripheral::address() const {
  auto p = client_->props(path_, kDevice);
  // nullopt both when the device is not cached and when its Address is missing or malformed.
  if (!p) return std::nullopt;
  auto text = text_prop(*p, "Address");
  return text ? parse_address(*text) : std::nullopt;
}

std::optional<PeripheralProperties> Peripheral::properties() const {
  auto p = client_->props(path_, kDevice);
  if (!p) return std::nullopt;
  PeripheralProperties out;
  out.local_name = text_prop(*p, "Name");
  // Missing properties stay empty; integers are cast down to 16 bits.
  if (auto it = p->find("RSSI"); it != p->end() && it->second.integer())
    out.rssi = static_cast<std::int16_t>(*it->second.integer());
  if (auto it = p->find("TxPower"); it != p->end() && it->second.integer())
    out.tx_power = static_cast<std::int16_t>(*it->second.integer());
  if (auto it = p->find("ManufacturerData"); it != p->end() && it->second.dict()) {
    for (const auto& [k, v] : *it->second.dict()) {
      if (k.integer() && v.bytes())
        out.manufacturer_data.emplace_back(static_cast<std::uint16_t>(*k.integer()), *v.bytes());
    }
  }
  if (auto it = p->find("ServiceData"); it != p->end() && it->second.dict()) {
    for (const auto& [k, v] : *it->second.dict()) {
      if (k.text() && v.bytes()) out.service_data.emplace_back(lower(*k.text()), *v.bytes());
    }
  }
  if (auto it = p->find("UUIDs"); it != p->end() && it->second.list()) {
    for (const auto& u : *it->second.list()) {
      if (u.text()) out.services.push_back(lower(*u.text()));
    }
  }
  return out;
}

Result<bool> Peripheral::is_connected() const {
  auto p = client_->props(path_, kDevice);
  // A missing device is an error, but a device without a Connected property counts as not
  // connected.
  if (!p) return Err{not_found(path_)};
  return bool_prop(*p, "Connected").value_or(false);
}

// The MTU of the first characteristic that reports one, in cache path order; 23, the ATT default,
// when none does.
std::uint16_t Peripheral::mtu() const {
  for (const auto& service : client_->children(kGattService, "Device", path_)) {
    for (const auto& c : client_->children(kGattCharacteristic, "Service", service)) {
      auto p = client_->props(c, kGattCharacteristic);
      if (!p) continue;
      if (auto it = p->find("MTU"); it != p->end() && it->second.integer())
        return static_cast<std::uint16_t>(*it->second.integer());
    }
  }
  return 23;
}

awaitable<Result<void>> Peripheral::connect() const {
  auto r = co_await client_->call(path_, kDevice, "Connect");
  if (!r) co_return Err{r.error()};
  co_return Result<void>{};
}

awaitable<Result<void>> Peripheral::disconnect() const {
  auto r = co_await client_->call(path_, kDevice, "Disconnect");
  if (!r) co_return Err{r.error()};
  co_return Result<void>{};
}

awaitable<Result<void>> Peripheral::discover_services() const {
  // Subscribing before the first check means a change between check and wait is not lost:
  // changed() returns at once once the generation has moved past what the receiver saw. There is
  // no time limit here.
  auto rx = client_->generation().subscribe();
  for (;;) {
    auto p = client_->props(path_, kDevice);
    if (!p) co_return Err{not_found(path_)};
    if (bool_prop(*p, "ServicesResolved").value_or(false)) co_return Result<void>{};
    // Any cache change wakes this, not only this device's, so the loop checks again.
    co_await rx.changed();
  }
}

std::vector<ServiceInfo> Peripheral::services() const {
  std::vector<ServiceInfo> out;
  // Built from the cache alone, in path order; a missing UUID gives "".
  for (const auto& spath : client_->children(kGattService, "Device", path_)) {
    auto sp = client_->props(spath, kGattService);
    if (!sp) continue;
    ServiceInfo service{spath, lower(text_prop(*sp, "UUID").value_or("")), {}};
    for (const auto& cpath : client_->children(kGattCharacteristic, "Service", spath)) {
      auto cp = client_->props(cpath, kGattCharacteristic);
      if (!cp) continue;
      // Each characteristic also carries its service's UUID; its property bits stay 0 when there
      // are no Flags.
      CharacteristicInfo c{cpath, lower(text_prop(*cp, "UUID").value_or("")), service.uuid, 0, {}};
      if (auto it = cp->find("Flags"); it != cp->end() && it->second.list()) {
        std::vector<std::string> names;
        for (const auto& f : *it->second.list()) {
          if (f.text()) names.push_back(*f.text());
        }
        c.properties = flags_byte(names);
      }
      for (const auto& dpath : client_->children(kGattDescriptor, "Characteristic", cpath)) {
        if (auto dp = client_->props(dpath, kGattDescriptor))
          c.descriptors.push_back(lower(text_prop(*dp, "UUID").value_or("")));
      }
      service.characteristics.push_back(std::move(c));
    }
    out.push_back(std::move(service));
  }
  return out;
}

awaitable<Result<std::vector<std::uint8_t>>> Peripheral::read(const CharacteristicInfo& c) const {
  std::vector<dbus::Arg> args;  // (built apart: GCC 12 miscompiles braced lists in co_await)
  // ReadValue takes an options dict; an empty one asks for defaults.
  args.emplace_back(dbus::OptionDict{});
  auto r = co_await client_->call(c.path, kGattCharacteristic, "ReadValue", std::move(args));
  if (!r) co_return Err{r.error()};
  // A reply without a byte array reads as an empty value rather than an error.
  if (r->empty() || !(*r)[0].bytes()) co_return std::vector<std::uint8_t>{};
  co_return *(*r)[0].bytes();
}

awaitable<Result<void>> Peripheral::write(const CharacteristicInfo& c, std::vector<std::uint8_t> value,
                                          WriteKind kind) const {
  std::vector<dbus::Arg> args;
  args.emplace_back(std::move(value));
  dbus::OptionDict options;
  // BlueZ's "type" option: "request" waits for the device's response, "command" writes without
  // one.
  options.emplace_back("type", std::string(kind == WriteKind::WithResponse ? "request" : "command"));
  args.emplace_back(std::move(options));
  auto r = co_await client_->call(c.path, kGattCharacteristic, "WriteValue", std::move(args));
  if (!r) co_return Err{r.error()};
  co_return Result<void>{};
}

awaitable<Result<void>> Peripheral::subscribe(const CharacteristicInfo& c) const {
  // Values then arrive as PropertiesChanged on the characteristic's Value, which notifications()
  // turns into a stream.
  auto r = co_await client_->call(c.path, kGattCharacteristic, "StartNotify");
  if (!r) co_return Err{r.error()};
  co_return Result<void>{};
}

awaitable<Result<void>> Peripheral::unsubscribe(const CharacteristicInfo& c) const {
  auto r = co_await client_->call(c.path, kGattCharacteristic, "StopNotify");
  if (!r) co_return Err{r.error()};
  co_return Result<void>{};
}

Result<Stream<Notification>> Peripheral::notifications() const {
  if (!client_->has(path_, kDevice)) return Err{not_found(path_)};
  // Every Value change of a characteristic below this device becomes a Notification. With the
  // unbounded capacity try_send never reports Full, so values are not dropped while the stream is
  // read.
  auto [tx, rx] = make_queue<Notification>(kStreamCapacity);
  // Shared so the listener can reset the one sender it holds; after that, later calls find it
  // empty.
  auto sender = std::make_shared<Sender<Notification>>(std::move(tx));
  // Weak so the listener stored in the Client does not keep the Client alive.
  std::weak_ptr<Client> weak = client_;
  const std::string device = path_;
  auto id = client_->listen([weak, sender, device](const Change& change) {
    auto client = weak.lock();
    if (!client) return;
    const bool device_gone = change.path == device && change.interface == kDevice &&
                             (change.kind == Change::Removed ||
                              (change.kind == Change::Properties && bool_prop(change.changed, "Connected") == false));
    if (device_gone) {
      // With the last sender gone, recv drains what is queued and then gives nullopt.
      sender->reset();
      return;
    }
    if (change.kind != Change::Properties || change.interface != kGattCharacteristic || !is_child(change.path, device))
      return;
    auto value = change.changed.find("Value");
    if (value == change.changed.end() || !value->second.bytes()) return;
    auto cp = client->props(change.path, kGattCharacteristic);
    if (!cp) return;
    Notification n{lower(text_prop(*cp, "UUID").value_or("")), "", *value->second.bytes()};
    // The Service property is the service's path; its UUID comes from the cache and stays "" when
    // the service is not cached.
    if (auto service = text_prop(*cp, "Service")) {
      if (auto sp = client->props(*service, kGattService)) n.service_uuid = lower(text_prop(*sp, "UUID").value_or(""));
    }
    // Dropped when Closed, which happens once the stream's receiver is gone.
    if (sender) (void)sender->try_send(std::move(n));
  });
  return Stream<Notification>{std::move(rx), ListenerToken(client_, id)};
}

// ---- Adapter ----

Result<Power> Adapter::state() const {
  auto p = client_->props(path_, kAdapter);
  if (!p) return Err{not_found(path_)};
  auto powered = bool_prop(*p, "Powered");
  // A missing Powered property gives Unknown rather than an error.
  if (!powered) return Power::Unknown;
  return *powered ? Power::On : Power::Off;
}

// Powers the adapter on through Properties.Set, sets an empty discovery filter, then starts
// discovery. The first failing step ends the call, and earlier steps stay in effect, so the
// adapter may be left powered on.
awaitable<Result<void>> Adapter::start_scan() const {
  std::vector<dbus::Arg> power_args;
  power_args.emplace_back(std::string(kAdapter));
  power_args.emplace_back(std::string("Powered"));
  // Properties.Set takes its value as a variant.
  power_args.emplace_back(dbus::VariantBool{true});
  auto power = co_await client_->call(path_, dbus::kProperties, "Set", std::move(power_args));
  if (!power) co_return Err{power.error()};
  std::vector<dbus::Arg> filter_args;
  filter_args.emplace_back(dbus::OptionDict{});
  auto filter = co_await client_->call(path_, kAdapter, "SetDiscoveryFilter", std::move(filter_args));
  if (!filter) co_return Err{filter.error()};
  auto start = co_await client_->call(path_, kAdapter, "StartDiscovery");
  if (!start) co_return Err{start.error()};
  co_return Result<void>{};
}

awaitable<Result<void>> Adapter::stop_scan() const {
  auto r = co_await client_->call(path_, kAdapter, "StopDiscovery");
  if (!r) co_return Err{r.error()};
  co_return Result<void>{};
}

std::vector<Peripheral> Adapter::peripherals() const {
  std::vector<Peripheral> out;
  // Devices whose Adapter property names this path, read from the cache as it is; nothing is
  // reloaded.
  for (auto& path : client_->children(kDevice, "Adapter", path_)) out.emplace_back(client_, path);
  return out;
}

std::optional<Peripheral> Adapter::find(const std::string& address) const {
  for (auto& path : client_->children(kDevice, "Adapter", path_)) {
    auto p = client_->props(path, kDevice);
    // An exact text comparison, so the address must be in the same letter case as BlueZ's text.
    if (p && text_prop(*p, "Address") == address) return Peripheral(client_, path);
  }
  return std::nullopt;
}

Result<Stream<DeviceEvent>> Adapter::events() const {
  if (!client_->has(path_, kAdapter)) return Err{not_found(path_)};
  auto [tx, rx] = make_queue<DeviceEvent>(kStreamCapacity);
  const std::string adapter = path_;
  // The sender moves into the listener, so the queue stays open while the listener is registered.
  // Only Device interface changes of devices below this adapter count; an InterfacesAdded report
  // gives no event, even for a device that is already connected.
  auto id = client_->listen([tx = std::move(tx), adapter](const Change& change) {
    if (change.interface != kDevice || !is_child(change.path, adapter)) return;
    // A device that is gone is not connected any more.
    if (change.kind == Change::Removed) (void)tx.try_send({DeviceEvent::Disconnected, change.path});
    if (change.kind != Change::Properties) return;
    // Only a change that carries Connected yields an event; other property changes are ignored.
    if (auto connected = bool_prop(change.changed, "Connected"))
      (void)tx.try_send({*connected ? DeviceEvent::Connected : DeviceEvent::Disconnected, change.path});
  });
  return Stream<DeviceEvent>{std::move(rx), ListenerToken(client_, id)};
}

}  // namespace keyloft::ble::bluez
