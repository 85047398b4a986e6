/*
 * Turns each wendle command into argument reading, one BleHandler call and one answer. A row pairs
 * a command name with either in_place, which runs the body at once and responds before the router
 * returns, or task, which moves the invocation and responder into a spawned coroutine that reads
 * the arguments again, awaits the body and responds when it ends. Both wrappers hand the body a
 * Call, which reads typed arguments and fetches the handler through the ManagedCell that
 * make_wendle_plugin's setup registers with the application. Every body reads all of its arguments
 * before it looks for the handler, so an argument error wins over "Handler not initialized".
 */
#include "commands.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "lib/args.hpp"
#include "lib/diagnostics.hpp"
#include "lib/dispatch.hpp"
#include "shell/page_link.hpp"

namespace keyloft::ble {

namespace {

using Answer = shell::Answer;

// The handler cell, managed by the plug-in's setup.
struct ManagedCell {
  // Called on every handler() lookup, so each command sees whatever handler the cell yields at
  // that moment.
  HandlerCell get;
};

// The plug-in's arguments are read as the program's own commands' are: keys
// at the top level, null is a value, no byte payload.
constexpr ArgRules kArgRules = kCommandArgRules;

// What a command body gets: its arguments, the call (page channels belong
// to the calling page) and the application (which holds the handler cell).
struct Call {
  // All three are references: in a task, the args and invocation live in the spawned coroutine's
  // frame, which outlives the awaited body.
  const CommandArgs& args;
  const shell::Invocation& invocation;
  shell::AppHandle& app;

  std::shared_ptr<BleHandler> handler() const {
    // Null when the application has no ManagedCell (setup never ran) or the cell holds no
    // function; otherwise the function's result, which may itself be null.
    auto cell = app.state<ManagedCell>();
    return cell && cell->get ? cell->get() : nullptr;
  }

  // A JSON integer from 0 to `max`.
  std::uint64_t unsigned_in(std::string_view key, const nlohmann::json& v, std::uint64_t max, const char* type) const {
    if (!v.is_number_integer()) args.invalid_type(key, v, type);
    // A negative JSON integer is stored signed, so it is caught here before the uint64 read, which
    // would wrap it past any bound. Example: -1 is a value error; 300 with max 255 is a value
    // error; 2.5 is a type error.
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (negative || v.get<std::uint64_t>() > max) args.invalid_value(key, v, type);
    return v.get<std::uint64_t>();
  }
  std::uint64_t u64(std::string_view key) const {
    // The bound is the full uint64 range, so only the type and the sign are checked.
    return unsigned_in(key, args.required(key), std::numeric_limits<std::uint64_t>::max(), "u64");
  }
  std::uint16_t u16(std::string_view key) const {
    // The cast cannot lose bits because unsigned_in has already bounded the value to 65535.
    return static_cast<std::uint16_t>(unsigned_in(key, args.required(key), 65535, "u16"));
  }
  Channel channel(std::string_view key) const {
    const auto& v = args.required(key);
    // The channel is resolved against the calling page, so a page can only name its own channels.
    auto ch = shell::page_channel(app, invocation, v);
    if (!ch) args.invalid(key, "expected a channel (\"__CHANNEL__:<id>\")");
    // The returned Channel yields true when send returns an empty result and false otherwise; the
    // forwarding tasks use false as their stop signal.
    return [ch = *ch](const nlohmann::ordered_json& value) { return !ch.send(value).has_value(); };
  }
  std::string uuid(std::string_view key) const {
    const std::string text = args.text(key);
    auto uuid = normalize_uuid(text);
    // The error quotes the raw text, not a normalized form.
    if (!uuid) args.invalid(key, "invalid UUID \"" + text + "\"");
    return *uuid;
  }
  std::optional<std::string> optional_uuid(std::string_view key) const {
    auto text = args.text_or_null(key);
    // A null argument means no service restriction, and the handler then searches every service
    // for the characteristic.
    if (!text) return std::nullopt;
    auto uuid = normalize_uuid(*text);
    if (!uuid) args.invalid(key, "invalid UUID \"" + *text + "\"");
    return uuid;
  }
  Bytes bytes(std::string_view key) const {
    const auto& v = args.required(key);
    if (!v.is_array()) args.invalid_type(key, v, "a sequence");
    Bytes out;
    out.reserve(v.size());
    // Each element is checked on its own under the same key. Example: [1, 256] fails at 256 with a
    // u8 value error.
    for (const auto& b : v) out.push_back(static_cast<std::uint8_t>(unsigned_in(key, b, 255, "u8")));
    return out;
  }
  bluez::WriteKind write_type(std::string_view key) const {
    auto kind = deserialize_write_type(args.required(key));
    // The deserializer's own error text becomes the argument error.
    if (!kind) args.invalid(key, kind.error());
    return *kind;
  }
};

// A void success answers null; a failure answers the error text.
Answer answer(const Result<void>& r) { return r ? Answer::success(nullptr) : Answer::failure(r.error()); }
// The message comes from the error kind alone; the detail is left empty.
Answer not_initialized() { return Answer::failure(BleError{BleErrorKind::HandlerNotInitialized, ""}.message()); }

// Task bodies.

awaitable<Answer> scan(const Call& c) {
  const auto timeout = c.u64("timeout");
  auto on_devices = c.channel("onDevices");
  (void)c.args.boolean("allowIbeacons");  // accepted; changes nothing
  auto h = c.handler();
  if (!h) co_return not_initialized();
  // The answer only says whether discovery started; device lists keep arriving on the onDevices
  // channel after it.
  co_return answer(co_await h->scan(timeout, std::move(on_devices)));
}

awaitable<Answer> stop_scan(const Call& c) {
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(co_await h->stop_discovery());
}

awaitable<Answer> scanning_state(const Call& c) {
  auto update = c.channel("update");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(co_await h->scanning_state(std::move(update)));
}

awaitable<Answer> connect(const Call& c) {
  auto address = c.args.text("address");
  auto on_disconnect = c.channel("onDisconnect");
  (void)c.args.boolean("allowIbeacons");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(co_await h->connect(std::move(address), std::move(on_disconnect)));
}

awaitable<Answer> disconnect(const Call& c) {
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(co_await h->disconnect_device());
}

awaitable<Answer> connection_state(const Call& c) {
  auto update = c.channel("update");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(co_await h->connection_state(std::move(update)));
}

awaitable<Answer> list_services(const Call& c) {
  auto address = c.args.text("address");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  auto services = co_await h->list_services(std::move(address));
  // On success the answer carries the service JSON built by the handler.
  co_return services ? Answer::success(std::move(*services)) : Answer::failure(services.error());
}

awaitable<Answer> send(const Call& c) {
  auto characteristic = c.uuid("characteristic");
  // Every element must be an integer from 0 to 255.
  auto data = c.bytes("data");
  auto kind = c.write_type("writeType");
  auto service = c.optional_uuid("service");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(
      co_await h->write_characteristic(std::move(characteristic), std::move(service), std::move(data), kind));
}

awaitable<Answer> send_string(const Call& c) {
  auto characteristic = c.uuid("characteristic");
  const auto text = c.args.text("data");
  auto kind = c.write_type("writeType");
  auto service = c.optional_uuid("service");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  // The string's bytes are sent unchanged, with no terminator added.
  co_return answer(co_await h->write_characteristic(std::move(characteristic), std::move(service),
                                                    Bytes(text.begin(), text.end()), kind));
}

awaitable<Answer> recv(const Call& c) {
  auto characteristic = c.uuid("characteristic");
  auto service = c.optional_uuid("service");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  auto value = co_await h->read_characteristic(std::move(characteristic), std::move(service));
  co_return value ? Answer::success(*value) : Answer::failure(value.error());
}

awaitable<Answer> recv_string(const Call& c) {
  auto characteristic = c.uuid("characteristic");
  auto service = c.optional_uuid("service");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  auto value = co_await h->read_characteristic(std::move(characteristic), std::move(service));
  if (!value) co_return Answer::failure(value.error());
  // Bytes that are not valid UTF-8 fail here instead of producing a broken string.
  if (!valid_utf8(*value)) co_return Answer::failure("failed to convert data to string");
  co_return Answer::success(std::string(value->begin(), value->end()));
}

template <bool AsText>
awaitable<Answer> subscribe(const Call& c) {
  auto characteristic = c.uuid("characteristic");
  auto service = c.optional_uuid("service");
  auto on_data = c.channel("onData");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  auto rx = co_await h->subscribe_characteristic(std::move(characteristic), std::move(service));
  if (!rx) co_return Answer::failure(rx.error());
  // The forwarding task outlives this command, which answers as soon as the subscription is on.
  // The raw variant forwards until the queue closes; the text variant stops at the first value
  // that is not valid UTF-8.
  spawn_task([rx = std::make_shared<Receiver<Bytes>>(std::move(*rx)), on_data]() -> awaitable<void> {
    if constexpr (AsText) {
      co_await forward_notifications_as_text(std::move(*rx), on_data);
    } else {
      co_await forward_notifications(std::move(*rx), on_data);
    }
  });
  co_return Answer::success(nullptr);
}

awaitable<Answer> unsubscribe(const Call& c) {
  auto characteristic = c.uuid("characteristic");
  auto h = c.handler();
  if (!h) co_return not_initialized();
  co_return answer(co_await h->unsubscribe(std::move(characteristic)));
}

awaitable<Answer> get_adapter_state(const Call& c) {
  auto h = c.handler();
  if (!h) co_return not_initialized();
  // Always a success: a missing adapter shows up in the state text, not as a failure.
  co_return Answer::success(co_await h->adapter_state());
}

awaitable<Answer> mtu(const Call& c) {
  auto h = c.handler();
  if (!h) co_return not_initialized();
  auto value = co_await h->mtu();
  co_return value ? Answer::success(*value) : Answer::failure(value.error());
}

// In-place bodies.

Answer check_permissions(const Call& c) {
  (void)c.args.boolean("askIfDenied");  // no prompt on this platform
  // Always true, whatever askIfDenied says.
  return Answer::success(true);
}

Answer set_android_mtu(const Call& c) {
  (void)c.u16("mtu");
  return Answer::success(nullptr);
}

Answer set_write_behavior(const Call& c) {
  // An absent or null timeout becomes 0.
  const auto timeout = c.args.u32_or_null("timeoutInMs").value_or(0);
  const bool skip = c.args.boolean("skipWaitingOnSuccess");
  auto h = c.handler();
  if (!h) return not_initialized();
  h->set_write_behavior(timeout, skip);
  return Answer::success(nullptr);
}

// The failure is logged as well as answered, prefixed with the command name.
Answer failure_text(std::string_view command, const std::exception& e) {
  std::string text = "command ";
  text.append(command).append(" failed: ").append(e.what());
  diagnostic_line(text);
  return Answer::failure(std::move(text));
}

// Row handlers. An in-place body answers before the router returns; an
// argument error goes back to the dispatcher, which answers its text.
template <Answer (*Body)(const Call&)>
void in_place(const CommandArgs& args, shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app) {
  try {
    responder.respond(Body(Call{args, call, app}));
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    responder.respond(failure_text(call.command, e));
  }
}

// A task body runs on its own strand and answers when it ends; the call and
// the responder move into the task.
template <awaitable<Answer> (*Body)(const Call&)>
void task(const CommandArgs&, shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app) {
  // The invocation and responder are moved into the task, and the responder sits behind a
  // shared_ptr. app is captured by reference, so the application must outlive every task.
  spawn_task([&app, invocation = std::move(call),
              responder = std::make_shared<shell::Responder>(std::move(responder))]() -> awaitable<void> {
    // The dispatcher's CommandArgs is ignored; the arguments are read again from the invocation
    // that the task now owns.
    const CommandArgs args(invocation, kArgRules);
    Answer result;
    try {
      result = co_await Body(Call{args, invocation, app});
    } catch (const CommandError& e) {
      result = Answer::failure(e.what());
    } catch (const std::system_error& e) {
      // An aborted task rethrows before respond is reached, so an aborted command sends no answer.
      if (e.code() == asio::error::operation_aborted) throw;
      result = failure_text(invocation.command, e);
    } catch (const std::exception& e) {
      result = failure_text(invocation.command, e);
    }
    responder->respond(std::move(result));
  });
}

// One row per command. A row's permission puts the command's allow- and
// deny- permissions into the plug-in's manifest and its allow- into that
// group; the three rows without one are outside the manifest, so no window
// may call them.
constexpr std::string_view kDefault = "default";
// subscribe<false> forwards raw bytes and subscribe<true> forwards text; both use the same handler
// subscription.
constexpr std::array kRows{
    responding("scan", task<scan>, kDefault),
    responding("stop_scan", task<stop_scan>, kDefault),
    responding("scanning_state", task<scanning_state>, kDefault),
    responding("connect", task<connect>, kDefault),
    responding("disconnect", task<disconnect>, kDefault),
    responding("connection_state", task<connection_state>, kDefault),
    responding("list_services", task<list_services>, kDefault),
    responding("send", task<send>, kDefault),
    responding("send_string", task<send_string>, kDefault),
    responding("recv", task<recv>, kDefault),
    responding("recv_string", task<recv_string>, kDefault),
    responding("subscribe", task<subscribe<false>>, kDefault),
    responding("subscribe_string", task<subscribe<true>>, kDefault),
    responding("unsubscribe", task<unsubscribe>, kDefault),
    responding("get_adapter_state", task<get_adapter_state>, kDefault),
    responding("mtu", task<mtu>),
    responding("check_permissions", in_place<check_permissions>, kDefault),
    responding("set_android_mtu", in_place<set_android_mtu>),
    responding("set_write_behavior", in_place<set_write_behavior>),
};
// The router dispatches through this table, which is built from the same rows that wendle_commands
// exposes for the permission names.
constexpr CommandTable kTable{kRows};

}  // namespace

std::span<const Command> wendle_commands() { return kRows; }

shell::Plugin make_wendle_plugin(HandlerCell cell) {
  shell::Plugin plugin;
  plugin.name = std::string(kWendlePlugin);
  plugin.setup = [cell = std::move(cell)](shell::AppHandle& app) {
    // This is the ManagedCell that Call::handler looks up through app.state.
    app.manage(std::make_shared<ManagedCell>(ManagedCell{cell}));
  };
  plugin.router = plugin_router(kTable, kArgRules);
  return plugin;
}

}  // namespace keyloft::ble
