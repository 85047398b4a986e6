#pragma once
// A small D-Bus client of our own over libdbus-1: one private connection to
// the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured, which the tests use),
// owned by one I/O thread.
//
//   auto bus = Connection::open_system("org.bluez");          // blocking
//   Result<List> r = co_await (*bus)->call("org.bluez", "/", kObjectManager,
//                                          "GetManagedObjects", {});
//   (*bus)->set_signal_handler([](const Signal& s) { ... });  // I/O thread
//
// Threads: every libdbus call happens on the I/O thread; `call` hands the
// message to it and parks the calling task until the reply, which resumes
// the task on its own executor. Aborting the task cancels the pending call.
// Signals reach the handler on the I/O thread, and only those sent by the
// current owner of the trusted name (plus the bus's own NameOwnerChanged):
// any other program on the bus could otherwise forge them. A change of that
// owner (the service restarted) reaches the owner handler.
//
// Errors: the bus's error name and message ("org.bluez.Error.Failed: ..."),
// "Disconnected from the system bus" when the connection is gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../async.hpp"
#include "lib/result.hpp"

namespace keyloft::ble::dbus {

inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct Value;
using Bytes = std::vector<std::uint8_t>;
using List = std::vector<Value>;
using Dict = std::vector<std::pair<Value, Value>>;

// A received value. Signed integers become int64, unsigned ones (bytes
// too) uint64, object paths and signatures text, "ay" Bytes.
struct Value {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, List, Dict> data;

  const std::string* text() const { return std::get_if<std::string>(&data); }
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&data); }
  const List* list() const { return std::get_if<List>(&data); }
  const Dict* dict() const { return std::get_if<Dict>(&data); }
  std::optional<std::int64_t> integer() const;
};

using Props = std::map<std::string, Value>;

// Outgoing arguments (only the shapes this program sends).
struct ObjectPath {
  std::string path;
};
struct VariantBool {
  bool value;
};
// a{sv} whose values are texts or booleans.
using OptionDict = std::vector<std::pair<std::string, std::variant<std::string, bool>>>;
using Arg = std::variant<std::string, ObjectPath, Bytes, OptionDict, VariantBool>;

struct Signal {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  List args;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Blocking: connects, subscribes to the signals of `trusted_name` and
  // learns its current owner, then starts the I/O thread.
  static Result<std::shared_ptr<Connection>> open_system(const std::string& trusted_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A method call; the reply's arguments or the bus's error text. With
  // `on_reply`, the reply is also handed to it on the I/O thread before any
  // later signal is handled.
  awaitable<Result<List>> call(std::string destination, std::string path, std::string interface, std::string method,
                               std::vector<Arg> args, std::function<void(const List&)> on_reply = {});

  void set_signal_handler(std::function<void(const Signal&)> handler);
  // Called on the I/O thread when the trusted name changes hands, with the
  // new owner ("" when nobody owns it now), after the owner is updated.
  void set_owner_handler(std::function<void(const std::string&)> handler);
  // Runs `job` on the I/O thread.
  void post(std::function<void()> job);
  std::string trusted_owner() const;

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keyloft::ble::dbus
