// The plug-in's router: argument errors with the bridge's texts, the empty
// handler cell, and a page's session through the commands against the fake
// BlueZ (answers and channel messages as the page receives them).

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands.hpp"
#include "fake_bluez.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_link.hpp"

namespace keyloft::ble {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::FakeBluez;

// The service and characteristic given to the fake device below. kPiano is its address in the
// "AA:BB:CC:DD:EE:FF" form.
constexpr const char* kMidiService = "03b80e5a-ede8-4b33-a751-6ce34ec4c700";
constexpr const char* kMidiChar = "7772e5db-3868-4112-a1a9-f2669d106bf3";
constexpr const char* kPiano = "0B:11:22:33:44:55";

// A page: the router with a handler cell, channels delivered on a private
// main context that the test drains while it waits.
class Page {
 public:
  // The router is built around the handler cell. The ChannelHub is given queue_, which is bound to
  // the private context_, and its sender files each argument's "message" under its callback id.
  // That is where channel() reads what the page would receive.
  explicit Page(HandlerCell cell) : plugin_(make_wendle_plugin(std::move(cell))) {
    context_ = g_main_context_new();
    queue_ = std::make_shared<shell::MainQueue>(context_);
    app_.manage(std::make_shared<shell::ChannelHub>(
        queue_, [this](std::uint64_t, std::uint32_t callback, const nlohmann::ordered_json& argument) {
          std::lock_guard lock(mutex_);
          messages_[callback].push_back(argument["message"]);
        }));
    plugin_.setup(app_);
  }
  // Drops the queue before unreffing the context it was created on.
  ~Page() {
    queue_.reset();
    g_main_context_unref(context_);
  }

  // Answers: {"ok": value} or {"error": text}; nullopt when unanswered (not found).
  std::optional<json> invoke(const std::string& command, json args = json::object(), bool raw = false) {
    // "wendle" is the plugin name the router serves. raw_payload marks the call as carrying a byte
    // payload instead of keyed arguments, which the connect case at the end of the first test
    // uses.
    shell::Invocation call;
    call.plugin = "wendle";
    call.command = command;
    call.args = std::move(args);
    call.raw_payload = raw;
    call.page_id = 1;
    // The promise sits in a shared_ptr so the responder's captured copy keeps it alive for
    // whenever the answer comes.
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::Responder responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
    // router returns false for a command it does not route. invoke then returns nullopt, as for
    // "frobnicate".
    if (!plugin_.router(call, responder, app_)) return std::nullopt;
    while (future.wait_for(10ms) != std::future_status::ready) drain();
    auto a = future.get();
    // A last drain, so channel messages queued before the answer are already recorded when invoke
    // returns.
    drain();
    // The value is dumped and re-parsed into nlohmann::json so it compares equal with the json
    // literals built by ok() and error().
    return a.ok ? json{{"ok", json::parse(a.value.dump())}} : json{{"error", a.error}};
  }

  // Waits (bounded) until channel `id` has `n` messages.
  std::vector<json> channel(std::uint32_t id, std::size_t n = 0) {
    // Gives up after 5 s and returns whatever arrived, so a missing message shows as a failed
    // comparison rather than a hang. With n = 0 it returns at once.
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      drain();
      {
        std::lock_guard lock(mutex_);
        // messages_[id] creates an empty entry for an id that has had no message, so an early read
        // returns an empty list.
        if (messages_[id].size() >= n || std::chrono::steady_clock::now() > end) return messages_[id];
      }
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  void drain() {
    // With may_block FALSE, each g_main_context_iteration dispatches what is ready and returns
    // true if anything ran. Looping empties the context without waiting.
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  shell::Plugin plugin_;
  GMainContext* context_;
  std::shared_ptr<shell::MainQueue> queue_;
  shell::AppHandle app_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<json>> messages_;
};

json error(const std::string& text) { return {{"error", text}}; }
json ok(json value) { return {{"ok", std::move(value)}}; }

// Each case is one call and its exact answer, in the bridge's wording: "missing required key" or
// "invalid args `key` for command `name`: ...". Ranges are those of u16, u32, u64 and u8: mtu
// 65535 passes but 65536 fails, and 4294967296 is one past the u32 maximum. timeoutInMs may be
// null or absent. writeType accepts both the string and the object form.
TEST(BleCommands, ArgumentErrorsAndInPlaceCommands) {
  auto handler = std::make_shared<BleHandler>();
  Page page([handler] { return handler; });
  struct Case {
    const char* command;
    json args;
    json answer;
  } cases[] = {
      {"check_permissions", {{"askIfDenied", false}}, ok(true)},
      {"check_permissions", json::object(), error("command check_permissions missing required key askIfDenied")},
      {"set_android_mtu", {{"mtu", 65535}}, ok(nullptr)},
      {"set_android_mtu",
       {{"mtu", 65536}},
       error("invalid args `mtu` for command `set_android_mtu`: invalid value: integer `65536`, expected u16")},
      {"set_android_mtu",
       {{"mtu", -1}},
       error("invalid args `mtu` for command `set_android_mtu`: invalid value: integer `-1`, expected u16")},
      {"set_write_behavior", {{"timeoutInMs", nullptr}, {"skipWaitingOnSuccess", true}}, ok(nullptr)},
      {"set_write_behavior", {{"skipWaitingOnSuccess", false}}, ok(nullptr)},
      {"set_write_behavior",
       {{"timeoutInMs", 4294967296}, {"skipWaitingOnSuccess", true}},
       error("invalid args `timeoutInMs` for command `set_write_behavior`: invalid value: integer `4294967296`, "
             "expected u32")},
      {"set_write_behavior",
       {{"timeoutInMs", 5}},
       error("command set_write_behavior missing required key skipWaitingOnSuccess")},
      {"scan",
       {{"onDevices", "__CHANNEL__:1"}, {"allowIbeacons", false}},
       error("command scan missing required key timeout")},
      {"scan",
       {{"timeout", -1}, {"onDevices", "__CHANNEL__:1"}, {"allowIbeacons", false}},
       error("invalid args `timeout` for command `scan`: invalid value: integer `-1`, expected u64")},
      {"scan",
       {{"timeout", 1.5}, {"onDevices", "__CHANNEL__:1"}, {"allowIbeacons", false}},
       error("invalid args `timeout` for command `scan`: invalid type: floating point `1.5`, expected u64")},
      {"send",
       {{"characteristic", kMidiChar}, {"data", {1, 256}}, {"writeType", "withoutResponse"}},
       error("invalid args `data` for command `send`: invalid value: integer `256`, expected u8")},
      {"send",
       {{"characteristic", kMidiChar}, {"data", {-1}}, {"writeType", "withoutResponse"}},
       error("invalid args `data` for command `send`: invalid value: integer `-1`, expected u8")},
      {"send",
       {{"characteristic", kMidiChar}, {"data", {1}}, {"writeType", "WithoutResponse"}},
       error("invalid args `writeType` for command `send`: unknown variant `WithoutResponse`, expected `withResponse` "
             "or `withoutResponse`")},
      {"send",
       {{"characteristic", "nope"}, {"data", {1}}, {"writeType", "withoutResponse"}},
       error("invalid args `characteristic` for command `send`: invalid UUID \"nope\"")},
      // Well-formed, but nothing is connected.
      {"send",
       {{"characteristic", kMidiChar}, {"data", {1}}, {"writeType", {{"withoutResponse", nullptr}}}},
       error("No device connected")},
      {"mtu", json::object(), error("No device connected")},
      {"disconnect", json::object(), error("No device connected")},
  };
  // SCOPED_TRACE tags any failure with the command and its arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(page.invoke(c.command, c.args), c.answer);
  }
  EXPECT_FALSE(page.invoke("frobnicate").has_value());
  // With raw set, connect finds a byte payload where it needs a keyed `address`, and reports that
  // as an argument error for `address`.
  EXPECT_EQ(page.invoke("connect", json::object(), true),
            error("invalid args `address` for command `connect`: command connect expected a value for key address but "
                  "the call carried a byte payload"));
}

// A cell that yields an empty pointer: each command answers "Handler not initialized", but only
// after its arguments parse, as the scan call with no timeout shows.
TEST(BleCommands, EmptyHandlerCellAnswersNotInitialized) {
  Page page([] { return std::shared_ptr<BleHandler>(); });
  const std::pair<const char*, json> calls[] = {
      {"stop_scan", json::object()},
      {"get_adapter_state", json::object()},
      {"scan", {{"timeout", 100}, {"onDevices", "__CHANNEL__:1"}, {"allowIbeacons", true}}},
      {"set_write_behavior", {{"skipWaitingOnSuccess", true}}},
      {"recv", {{"characteristic", kMidiChar}}},
  };
  for (const auto& [command, args] : calls)
    EXPECT_EQ(page.invoke(command, args), error("Handler not initialized")) << command;
  // Arguments are read first.
  EXPECT_EQ(page.invoke("scan", json::object()), error("command scan missing required key timeout"));
  // Every row routes and answers.
  for (const auto& row : wendle_commands()) EXPECT_TRUE(page.invoke(std::string(row.name)).has_value()) << row.name;
}

// The router is used without plugin.setup(app) and still answers "Handler not initialized", even
// though the cell would supply a handler.
TEST(BleCommands, WithoutSetupTheHandlerIsNotInitialized) {
  shell::Plugin plugin = make_wendle_plugin([] { return std::make_shared<BleHandler>(); });
  shell::AppHandle app;
  shell::Invocation call;
  call.plugin = "wendle";
  call.command = "stop_scan";
  std::promise<shell::Answer> answer;
  auto future = answer.get_future();
  shell::Responder responder([&answer](shell::Answer a) { answer.set_value(std::move(a)); });
  ASSERT_TRUE(plugin.router(call, responder, app));
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get().error, "Handler not initialized");
}

TEST(BleCommands, APageSessionThroughTheCommands) {
  // Lowers the operation limit to 1000 ms for this session. It is set back to 5000 ms at the end.
  set_ble_operation_timeout(1000ms);
  FakeBluez fake;
  // One advertising device with the service, plus one characteristic flagged read,
  // write-without-response and notify. By the GATT property bits 0x02 + 0x04 + 0x10, list_services
  // reports this as 0x16.
  fake.cmd({{"op", "add_device"}, {"address", kPiano}, {"name", "Piano"}, {"rssi", -50}, {"uuids", {kMidiService}}});
  fake.cmd({{"op", "add_gatt"},
            {"address", kPiano},
            {"service", kMidiService},
            {"characteristic", kMidiChar},
            {"flags", {"read", "write-without-response", "notify"}}});
  auto handler = std::make_shared<BleHandler>();
  // A 40 ms scan pass, so the 200 ms scan delivers a device list on channel 1 well within the
  // wait.
  handler->timings.scan_pass = 40ms;
  Page page([handler] { return handler; });

  EXPECT_EQ(page.invoke("get_adapter_state"), ok("On"));
  EXPECT_EQ(page.invoke("scan", {{"timeout", 200}, {"onDevices", "__CHANNEL__:1"}, {"allowIbeacons", false}}),
            ok(nullptr));
  // Each message on channel 1 is an array of scanned-device records. The first here is the piano
  // with its advertised name.
  auto lists = page.channel(1, 1);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0][0]["address"], kPiano);
  EXPECT_EQ(lists[0][0]["name"], "Piano");

  EXPECT_EQ(page.invoke("connect", {{"address", kPiano}, {"onDisconnect", "__CHANNEL__:2"}, {"allowIbeacons", false}}),
            ok(nullptr));
  auto services = page.invoke("list_services", {{"address", kPiano}});
  ASSERT_TRUE(services);
  EXPECT_EQ((*services)["ok"][0]["uuid"], kMidiService);
  EXPECT_EQ((*services)["ok"][0]["characteristics"][0]["properties"], 0x16);
  // Upper-case UUIDs from a page are the same characteristic.
  EXPECT_EQ(page.invoke("subscribe",
                        {{"characteristic", "7772E5DB-3868-4112-A1A9-F2669D106BF3"}, {"onData", "__CHANNEL__:3"}}),
            ok(nullptr));
  // Channel 3 receives every notification as a byte array, in order. Channel 4 gets the text form,
  // whose first message is "hi" from bytes 104 and 105.
  EXPECT_EQ(page.invoke("subscribe_string",
                        {{"characteristic", kMidiChar}, {"service", kMidiService}, {"onData", "__CHANNEL__:4"}}),
            ok(nullptr));
  fake.cmd({{"op", "notify"}, {"address", kPiano}, {"characteristic", kMidiChar}, {"value", {104, 105}}});
  fake.cmd(
      {{"op", "notify"}, {"address", kPiano}, {"characteristic", kMidiChar}, {"value", {0xFF}}});  // ends the text one
  fake.cmd({{"op", "notify"}, {"address", kPiano}, {"characteristic", kMidiChar}, {"value", {0x41}}});
  EXPECT_EQ(page.channel(3, 3), (std::vector<json>{{104, 105}, {0xFF}, {0x41}}));
  EXPECT_EQ(page.channel(4, 1), (std::vector<json>{"hi"}));

  // Writes reach the fake's WriteValue with the bytes unchanged. withoutResponse is logged as
  // "command" and withResponse as "request". send_string sends "é" as its UTF-8 bytes 195 and 169.
  EXPECT_EQ(page.invoke(
                "send",
                {{"characteristic", kMidiChar}, {"data", {128, 128, 144, 60, 100}}, {"writeType", "withoutResponse"}}),
            ok(nullptr));
  EXPECT_EQ(page.invoke("send_string", {{"characteristic", kMidiChar}, {"data", "é"}, {"writeType", "withResponse"}}),
            ok(nullptr));
  // calls filters the fake's log to lines starting with "WriteValue".
  const auto writes = fake.calls("WriteValue");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find("[128, 128, 144, 60, 100] command"), std::string::npos);
  EXPECT_NE(writes[1].find("[195, 169] request"), std::string::npos);
  // recv returns the bytes the fake holds for the characteristic. recv_string returns the same
  // bytes, 1, 2, 3, as a string.
  EXPECT_EQ(page.invoke("recv", {{"characteristic", kMidiChar}}), ok({1, 2, 3}));
  EXPECT_EQ(page.invoke("recv_string", {{"characteristic", kMidiChar}, {"service", kMidiService}}), ok("\x01\x02\x03"));
  EXPECT_EQ(page.invoke("mtu"), ok(185));
  // The service argument "ignored" does not stop the unsubscribe from succeeding.
  EXPECT_EQ(page.invoke("unsubscribe", {{"characteristic", kMidiChar}, {"service", "ignored"}}), ok(nullptr));

  // Channel 5 reports connection state. After the fake drops the device, onDisconnect (channel 2)
  // gets null, and channel 5 gets true then false.
  EXPECT_EQ(page.invoke("connection_state", {{"update", "__CHANNEL__:5"}}), ok(nullptr));
  fake.cmd({{"op", "drop"}, {"address", kPiano}});
  EXPECT_EQ(page.channel(2, 1), (std::vector<json>{nullptr}));
  EXPECT_EQ(page.channel(5, 2), (std::vector<json>{true, false}));
  // Once the device is dropped, device commands answer "No device connected" again.
  EXPECT_EQ(page.invoke("mtu"), error("No device connected"));
  set_ble_operation_timeout(5000ms);
}

}  // namespace
}  // namespace keyloft::ble
