// The handler against our fake BlueZ on a private bus: adapter, scanning,
// connection, services, read/write, notifications, and the mended faults.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fake_bluez.hpp"
#include "handler.hpp"
#include "recorder.hpp"

namespace keyloft::ble {
namespace {

using namespace std::chrono_literals;
using testing::FakeBluez;
using testing::Recorder;
using json = nlohmann::json;

// Drives BleHandler end to end against the FakeBluez service, checking both what each command
// hands back and which D-Bus calls the service logged. Each test uses a handler with shortened
// timings from fast_handler and runs its coroutine commands one by one through run. The BleBluez
// fixture owns one FakeBluez and one handler per test, seeds devices and GATT entries with
// fake.cmd, and offers helpers that scan, connect and subscribe so later steps can assume a listed
// or linked piano. Streams such as device lists, scanning and connection states, disconnect events
// and notifications are gathered in Recorder objects whose wait_for blocks until a count arrives.
// Faults are injected with "behave" commands that make one BlueZ method fail, stall or never
// answer.
constexpr const char* kMidiService = "03b80e5a-ede8-4b33-a751-6ce34ec4c700";
constexpr const char* kMidiChar = "7772e5db-3868-4112-a1a9-f2669d106bf3";
constexpr const char* kBatteryService = "0000180f-0000-1000-8000-00805f9b34fb";
constexpr const char* kBatteryLevel = "00002a19-0000-1000-8000-00805f9b34fb";
constexpr const char* kCccd = "00002902-0000-1000-8000-00805f9b34fb";
constexpr const char* kPiano = "0B:11:22:33:44:55";
constexpr const char* kOther = "0A:11:22:33:44:66";
constexpr const char* kSpeaker = "0C:11:22:33:44:77";

// Hands the coroutine factory to block_on_task and returns the coroutine's own result, so tests
// can test and compare it as a plain value (Result, string or count).
template <class F>
auto run(F f) {
  return block_on_task(std::move(f));
}

// Each call builds a separate handler whose pauses are shortened: 40 ms scan passes, 50 ms between
// connect attempts, 300 ms of discovery while connecting and 2 s for the link to come up. Retries
// and passes then finish well inside the Recorder waits. Tests that need other pauses change these
// fields on their own handler.
std::shared_ptr<BleHandler> fast_handler() {
  auto h = std::make_shared<BleHandler>();
  h->timings.scan_pass = 40ms;
  h->timings.connect_retry_pause = 50ms;
  h->timings.connect_discovery = 300ms;
  h->timings.link_wait = 2000ms;
  return h;
}

// set_ble_operation_timeout is a free function, not a handler member, so its setting outlives a
// test unless TearDown puts it back; tests that lower it further rely on this reset.
class BleBluez : public ::testing::Test {
 protected:
  void SetUp() override { set_ble_operation_timeout(1000ms); }
  void TearDown() override { set_ble_operation_timeout(5000ms); }

  // The piano advertises a name, signal strength, transmit power, data under company key 76,
  // service data and one service UUID. It gets two GATT services: the first characteristic can be
  // read, written without response and notified and carries a descriptor, the battery one only
  // notifies. The connected flag lets a test start with the link already up.
  void add_piano(bool connected = false) {
    fake.cmd({{"op", "add_device"},
              {"address", kPiano},
              {"name", "Piano"},
              {"rssi", -40},
              {"tx_power", 4},
              {"manufacturer", {{"76", {1, 2}}}},
              {"service_data", {{kBatteryService, {9}}}},
              {"uuids", {kMidiService}},
              {"connected", connected}});
    fake.cmd({{"op", "add_gatt"},
              {"address", kPiano},
              {"service", kMidiService},
              {"characteristic", kMidiChar},
              {"flags", {"read", "write-without-response", "notify"}},
              {"descriptors", {kCccd}}});
    fake.cmd({{"op", "add_gatt"},
              {"address", kPiano},
              {"service", kBatteryService},
              {"characteristic", kBatteryLevel},
              {"flags", {"notify"}}});
  }
  // The speaker has no GATT entries; its company data [1, 3] differs from the piano's [1, 2] only
  // in the second byte, which lets the filter cases tell a masked match from an exact one.
  void add_speaker() {
    fake.cmd({{"op", "add_device"},
              {"address", kSpeaker},
              {"name", "Speaker"},
              {"rssi", -30},
              {"manufacturer", {{"76", {1, 3}}}},
              {"uuids", {kBatteryService}}});
  }
  // Only an address is given, so the device has no name and no signal strength; its one
  // characteristic is readable only.
  void add_other() {
    fake.cmd({{"op", "add_device"}, {"address", kOther}});
    fake.cmd({{"op", "add_gatt"},
              {"address", kOther},
              {"service", kBatteryService},
              {"characteristic", kBatteryLevel},
              {"flags", {"read"}}});
  }
  // A scan long enough for one pass to list the devices; their addresses.
  std::vector<std::string> scan_once() {
    // The scan length of 200 is long against the 40 ms pass, so at least one list should arrive
    // before wait_for gives up.
    auto devices = Recorder::make();
    auto started = run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(200, devices->channel()); });
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(devices->wait_for(1));
    std::vector<std::string> addresses;
    // When no list came in time the failure is already recorded by the EXPECT above, and an empty
    // vector lets the calling test go on.
    if (devices->size() == 0) return addresses;
    // Only the first list is read; later passes may send more, which callers ignore.
    const auto list = devices->values().front();
    for (const auto& d : list) addresses.push_back(d["address"]);
    return addresses;
  }
  // on_disconnect receives the event the handler sends when this session ends, whether by a remote
  // drop, disconnect_device, a restart of BlueZ or a connect to another device.
  Result<void> connect(const std::string& address, std::shared_ptr<Recorder> on_disconnect) {
    return run(
        [&]() -> awaitable<Result<void>> { co_return co_await handler->connect(address, on_disconnect->channel()); });
  }
  // A failed subscription is reported through EXPECT and yields a Recorder that never fills, so
  // the caller's wait_for fails instead of crashing.
  std::shared_ptr<Recorder> subscribe(const char* characteristic) {
    auto data = Recorder::make();
    auto rx = run([&]() -> awaitable<Result<Receiver<Bytes>>> {
      co_return co_await handler->subscribe_characteristic(characteristic, std::nullopt);
    });
    EXPECT_TRUE(rx) << rx.error();
    if (rx) {
      // The Receiver is moved into a shared_ptr captured by a spawned task that forwards each
      // notification into the Recorder, so values keep arriving after this helper returns.
      spawn_task([rx = std::make_shared<Receiver<Bytes>>(std::move(*rx)), ch = data->channel()]() -> awaitable<void> {
        co_await forward_notifications(std::move(*rx), ch);
      });
    }
    return data;
  }
  // The service emits a value change for the characteristic on the given device, as if the
  // peripheral had notified it.
  void notify(const char* address, const char* characteristic, std::vector<int> value) {
    fake.cmd({{"op", "notify"}, {"address", address}, {"characteristic", characteristic}, {"value", value}});
  }

  // Declared before handler, so the bus service exists when the handler is built and, members
  // being destroyed in reverse order, outlives it.
  FakeBluez fake;
  std::shared_ptr<BleHandler> handler = fast_handler();
};

TEST(BleAdapter, StateAndScanWithoutAdapterOrBluez) {
  // Read from the case names, the three option flags are, in order, whether the BlueZ service is
  // present, whether an adapter exists and whether it is powered.
  struct Case {
    const char* what;
    FakeBluez::Options options;
    const char* state;
    const char* scan_error;  // nullptr: the scan starts
  } cases[] = {
      {"powered", {true, true, true}, "On", nullptr},
      {"switched off", {true, true, false}, "Off", nullptr},
      {"no adapter", {true, false, true}, "Unknown", "no bluetooth adapters found"},
      {"no BlueZ service", {false, true, true}, "Unknown", "no bluetooth adapters found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBluez fake(c.options);
    auto handler = fast_handler();
    // Queried twice so the second answer, after whatever the first call set up, must match the
    // first.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(run([&]() -> awaitable<std::string> { co_return co_await handler->adapter_state(); }), c.state);
    }
    auto devices = Recorder::make();
    auto scanned = run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(40, devices->channel()); });
    if (c.scan_error) {
      ASSERT_FALSE(scanned);
      EXPECT_EQ(scanned.error(), c.scan_error);
      // Without an adapter stopping fails with the same text as scanning, instead of reporting
      // success.
      auto stopped = run([&]() -> awaitable<Result<void>> { co_return co_await handler->stop_discovery(); });
      EXPECT_EQ(stopped.error(), c.scan_error);
    } else {
      // A switched-off adapter still scans: the handler powers it on, which the Powered call
      // checked in the next scan test shows.
      EXPECT_TRUE(scanned) << scanned.error();
    }
  }
}

TEST(BleAdapter, NoSystemBusIsAStackError) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kl-no-bus", 1);
  auto handler = fast_handler();
  auto scanned =
      run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(40, Recorder::make()->channel()); });
  ASSERT_FALSE(scanned);
  // rfind with position 0 only matches at the start, so this checks the prefix without caring for
  // the D-Bus error text after it.
  EXPECT_EQ(scanned.error().rfind("Bluetooth stack error: ", 0), 0u) << scanned.error();
  EXPECT_EQ(run([&]() -> awaitable<std::string> { co_return co_await handler->adapter_state(); }), "Unknown");
}

TEST_F(BleBluez, ScanSendsSortedRecordsAndScanningStates) {
  add_piano();
  add_other();  // no name, no signal strength
  auto states = Recorder::make();
  // Subscribed before the scan, so the first value is the current state, false, followed by true
  // at the start and false after the last pass.
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scanning_state(states->channel()); }));
  auto devices = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(120, devices->channel()); }));
  ASSERT_TRUE(devices->wait_for(1));
  ASSERT_TRUE(states->wait_for(3));
  EXPECT_EQ(json(states->values()), json({false, true, false}));
  const auto list = devices->values().front();
  ASSERT_EQ(list.size(), 2u);
  // The list is sorted by address, so the device at 0A comes before the piano at 0B whatever their
  // names or signals.
  EXPECT_EQ(list[0]["address"], kOther);
  // With no name the record falls back to the tail of the device's object path under the adapter.
  EXPECT_EQ(list[0]["name"], "hci0/dev_0A_11_22_33_44_66");
  EXPECT_TRUE(list[0]["rssi"].is_null());
  // Both sides are dumped from ordered JSON, so the key order of the record is checked as well as
  // its content.
  EXPECT_EQ(list[1].dump(),
            nlohmann::ordered_json::parse(
                R"({"address":"0B:11:22:33:44:55","name":"Piano","isConnected":false,"isBonded":false,)"
                R"("manufacturerData":{"76":[1,2]},"serviceData":{"0000180f-0000-1000-8000-00805f9b34fb":[9]},)"
                R"("services":["03b80e5a-ede8-4b33-a751-6ce34ec4c700"],"rssi":-40,"txPowerLevel":4})")
                .dump());
  // 120 ms makes one pass (of 200 ms, shortened here): one list.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(devices->size(), 1u);
  // One start only: a single call to scan runs all its passes within one discovery session.
  EXPECT_EQ(fake.calls("StartDiscovery").size(), 1u);
  // The adapter's Powered property is set once, even though the adapter was already on.
  EXPECT_EQ(fake.calls("Set /org/bluez/hci0 Powered True").size(), 1u);
  EXPECT_GE(fake.calls("StopDiscovery").size(), 2u);  // before the start, and after the last pass
}

TEST_F(BleBluez, DiscoveryWithAFilterKeepsOnlyMatchingDevices) {
  // The masked case asks for first byte 1 and ignores the second, so piano [1, 2] and speaker [1,
  // 3] both pass; the exact case [1, 3] keeps only the speaker.
  add_piano();  // MIDI service, company 76 data [1, 2]
  add_other();  // no signal strength: dropped under every filter
  add_speaker();
  namespace f = device_filter;
  struct Case {
    const char* what;
    DeviceFilter filter;
    std::vector<std::string> listed;
  } cases[] = {
      {"none", f::None{}, {kOther, kPiano, kSpeaker}},
      {"service", f::Service{kMidiService}, {kPiano}},
      {"all of an empty list", f::AllServices{}, {kPiano, kSpeaker}},
      {"masked company data", f::ManufacturerDataMasked{76, {1, 0xFF}, {0xFF, 0}}, {kPiano, kSpeaker}},
      {"exact company data", f::ManufacturerData{76, {1, 3}}, {kSpeaker}},
  };
  auto states = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scanning_state(states->channel()); }));
  // Starts at 1 for the current state that scanning_state sends as soon as it is subscribed.
  std::size_t updates = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lists = Recorder::make();
    // Each case gets its own queue of capacity 1, forwarded into a fresh Recorder, so lists from
    // one case never mix with the next.
    auto [tx, rx] = make_queue<nlohmann::ordered_json>(1);
    spawn_task([rx = std::make_shared<Receiver<nlohmann::ordered_json>>(std::move(rx)),
                ch = lists->channel()]() -> awaitable<void> { co_await forward_json(std::move(*rx), ch); });
    // One pass: one list.
    auto started = run([&]() -> awaitable<Result<void>> { co_return co_await handler->discover(c.filter, 1, tx); });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(lists->wait_for(1));
    std::vector<std::string> listed;
    const auto first = lists->values().front();
    for (const auto& d : first) listed.push_back(d["address"]);
    EXPECT_EQ(listed, c.listed);
    updates += 2;  // true, then false after the pass
    ASSERT_TRUE(states->wait_for(updates));
  }
  // Dropped devices are not in the device map either.
  EXPECT_EQ(run([&]() -> awaitable<Result<nlohmann::ordered_json>> {
              co_return co_await handler->list_services(kPiano);
            }).error(),
            "There is no peripheral with id: 0B:11:22:33:44:55");

  // Bytes and mask of different lengths: refused before anything is touched.
  const auto calls = fake.log();
  const DeviceFilter uneven = f::ManufacturerDataMasked{76, {1, 2}, {0xFF}};
  auto refused =
      run([&]() -> awaitable<Result<void>> { co_return co_await handler->discover(uneven, 1000, std::nullopt); });
  EXPECT_EQ(refused.error(), "Mask must match manufacturer data length");
  EXPECT_EQ(fake.log(), calls);
  // No scanning-state update either, since discovery never started.
  EXPECT_EQ(states->size(), updates);
}

TEST_F(BleBluez, ScanThatSeesNothingSendsNoList) {
  auto devices = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(80, devices->channel()); }));
  // Waits past the 80 ms scan and a few passes; with no device seen no empty list is sent.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(devices->size(), 0u);
}

TEST_F(BleBluez, FailedStartOfDiscoveryIsAStackErrorWithoutStates) {
  fake.cmd({{"op", "behave"}, {"method", "StartDiscovery"}, {"mode", "fail"}});
  auto states = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scanning_state(states->channel()); }));
  auto scanned =
      run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(100, Recorder::make()->channel()); });
  EXPECT_EQ(scanned.error(), "Bluetooth stack error: org.bluez.Error.Failed: Operation failed");
  // Gives any late state update time to arrive; only the initial false may appear, with no
  // true/false pair from the failed start.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(json(states->values()), json({false}));
}

TEST_F(BleBluez, ScanWhosePageWentAwayStopsDiscoveryAndReportsFalse) {
  add_piano();
  auto states = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scanning_state(states->channel()); }));
  auto devices = Recorder::make();
  devices->close();  // the page is gone before the first list
  // Even with 10 s asked for, the closed Recorder makes the first list undeliverable and the scan
  // ends at once, hence the 2 s wait.
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(10000, devices->channel()); }));
  ASSERT_TRUE(states->wait_for(3, 2s)) << json(states->values()).dump();
  EXPECT_EQ(json(states->values()), json({false, true, false}));
  // One stop before the start and one when the closed page ends the scan.
  EXPECT_EQ(fake.calls("StopDiscovery").size(), 2u);
}

TEST_F(BleBluez, NewScanAbortsTheOldOneWhichThenStopsNothing) {
  add_piano();
  auto states = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scanning_state(states->channel()); }));
  auto first = Recorder::make();
  auto second = Recorder::make();
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(1000, first->channel()); }));
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->scan(10000, second->channel()); }));
  // Past the first scan's end: no false from it, the second still runs.
  std::this_thread::sleep_for(500ms);
  // Each start reports true; the aborted first scan reports no false when its 1000 ms would have
  // ended.
  EXPECT_EQ(json(states->values()), json({false, true, true}));
  const auto first_lists = first->size();
  std::this_thread::sleep_for(150ms);
  // The first Recorder gets nothing more after being replaced, while the second keeps collecting
  // lists from 40 ms passes.
  EXPECT_EQ(first->size(), first_lists);
  EXPECT_GT(second->size(), 3u);
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->stop_discovery(); }));
  ASSERT_TRUE(states->wait_for(4));
  // An explicit stop ends the second scan and reports false.
  EXPECT_EQ(states->values().back(), false);
}

TEST_F(BleBluez, ConnectSubscribeWriteReadAndRemoteDrop) {
  add_piano();
  scan_once();
  auto states = Recorder::make();
  ASSERT_TRUE(
      run([&]() -> awaitable<Result<void>> { co_return co_await handler->connection_state(states->channel()); }));
  auto dropped = Recorder::make();
  auto connected = connect(kPiano, dropped);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(handler->connected_flag());
  ASSERT_TRUE(states->wait_for(2));
  EXPECT_EQ(json(states->values()), json({false, true}));
  // One entry per GATT characteristic of the piano: two services with one characteristic each.
  EXPECT_EQ(run([&]() -> awaitable<std::size_t> { co_return co_await handler->characteristic_count(); }), 2u);

  auto services =
      run([&]() -> awaitable<Result<nlohmann::ordered_json>> { co_return co_await handler->list_services(kPiano); });
  ASSERT_TRUE(services) << services.error();
  // Properties come from the flags: read, write-without-response and notify give 0x16 (22), notify
  // alone 16, as the flags_byte test in models_test shows.
  EXPECT_EQ(services->dump(),
            nlohmann::ordered_json::parse(
                std::string(R"([{"uuid":")") + kMidiService + R"(","characteristics":[{"uuid":")" + kMidiChar +
                R"(","descriptors":[")" + kCccd + R"("],"properties":22}]},{"uuid":")" + kBatteryService +
                R"(","characteristics":[{"uuid":")" + kBatteryLevel + R"(","descriptors":[],"properties":16}]}])")
                .dump());

  auto notes = subscribe(kMidiChar);
  notify(kPiano, kMidiChar, {0x80, 0x80, 0x90, 60, 100});
  // The battery characteristic has no subscription, so its value is dropped and the MIDI Recorder
  // holds only the one value.
  notify(kPiano, kBatteryLevel, {50});  // no subscription: dropped
  ASSERT_TRUE(notes->wait_for(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(json(notes->values()), json({{0x80, 0x80, 0x90, 60, 100}}));

  const Bytes all_notes_off{0x80, 0x80, 0xB0, 123, 0};
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> {
    co_return co_await handler->write_characteristic(kMidiChar, std::nullopt, all_notes_off,
                                                     bluez::WriteKind::WithoutResponse);
  }));
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> {
    // An explicit service narrows the look-up, and an empty value is still written.
    co_return co_await handler->write_characteristic(kMidiChar, std::string(kMidiService), Bytes(),
                                                     bluez::WriteKind::WithResponse);
  }));
  const auto writes = fake.calls("WriteValue");
  ASSERT_EQ(writes.size(), 2u);
  // The service logs a write without response as "command" and one with response as "request",
  // next to the bytes in decimal.
  EXPECT_NE(writes[0].find("[128, 128, 176, 123, 0] command"), std::string::npos) << writes[0];
  EXPECT_NE(writes[1].find("[] request"), std::string::npos) << writes[1];
  auto value = run(
      [&]() -> awaitable<Result<Bytes>> { co_return co_await handler->read_characteristic(kMidiChar, std::nullopt); });
  ASSERT_TRUE(value);
  // The read value and the MTU come from the service's defaults for the piano.
  EXPECT_EQ(*value, (Bytes{1, 2, 3}));
  EXPECT_EQ(run([&]() -> awaitable<Result<std::uint16_t>> { co_return co_await handler->mtu(); }).value(), 185);

  fake.cmd({{"op", "drop"}, {"address", kPiano}});
  ASSERT_TRUE(dropped->wait_for(1));
  // A remote drop reaches on_disconnect as a null value, then false on the connection-state
  // channel.
  EXPECT_EQ(json(dropped->values()), json({nullptr}));
  ASSERT_TRUE(states->wait_for(3));
  EXPECT_EQ(states->values().back(), false);
  EXPECT_FALSE(handler->connected_flag());
  EXPECT_EQ(run([&]() -> awaitable<Result<std::uint16_t>> { co_return co_await handler->mtu(); }).error(),
            "No device connected");
  // The drop also removes every notification listener, and later commands are refused as with no
  // device.
  EXPECT_EQ(run([&]() -> awaitable<std::size_t> { co_return co_await handler->listener_count(); }), 0u);
  const Bytes one{1};
  auto after = run([&]() -> awaitable<Result<void>> {
    co_return co_await handler->write_characteristic(kMidiChar, std::nullopt, one, bluez::WriteKind::WithoutResponse);
  });
  EXPECT_EQ(after.error(), "No device connected");
}

TEST_F(BleBluez, GattLookupsAndFailures) {
  add_piano();
  scan_once();
  ASSERT_TRUE(connect(kPiano, Recorder::make()));
  struct Case {
    const char* what;
    std::optional<std::string> service;
    const char* characteristic;
    const char* error;
  } cases[] = {
      {"wrong service", std::string(kBatteryService), kMidiChar,
       "Characteristic 7772e5db-3868-4112-a1a9-f2669d106bf3 not available"},
      {"unknown uuid", std::nullopt, kCccd, "Characteristic 00002902-0000-1000-8000-00805f9b34fb not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run([&]() -> awaitable<Result<Bytes>> {
                co_return co_await handler->read_characteristic(c.characteristic, c.service);
              }).error(),
              c.error);
    EXPECT_EQ(run([&]() -> awaitable<Result<Receiver<Bytes>>> {
                co_return co_await handler->subscribe_characteristic(c.characteristic, c.service);
              }).error(),
              c.error);
  }
  fake.cmd({{"op", "behave"}, {"method", "StartNotify"}, {"mode", "fail"}});
  EXPECT_EQ(run([&]() -> awaitable<Result<Receiver<Bytes>>> {
              co_return co_await handler->subscribe_characteristic(kMidiChar, std::nullopt);
            }).error(),
            "Bluetooth stack error: org.bluez.Error.Failed: Operation failed");
  // The read never finishes in time; with the 1 s operation timeout from SetUp the call must fail
  // within 3 s.
  fake.cmd({{"op", "behave"}, {"method", "ReadValue"}, {"mode", "slow"}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run([&]() -> awaitable<Result<Bytes>> {
              co_return co_await handler->read_characteristic(kMidiChar, std::nullopt);
            }).error(),
            "Timeout during execution of read");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The lock was released: the next operation runs.
  fake.cmd({{"op", "behave"}, {"method", "ReadValue"}, {"mode", "ok"}});
  // A successful read right after the timeout shows the timed-out read did not keep the handler
  // busy.
  EXPECT_TRUE(run(
      [&]() -> awaitable<Result<Bytes>> { co_return co_await handler->read_characteristic(kMidiChar, std::nullopt); }));
  // Unsubscribing goes through the same characteristic look-up, so a descriptor UUID fails the
  // same way.
  EXPECT_EQ(run([&]() -> awaitable<Result<void>> { co_return co_await handler->unsubscribe(kCccd); }).error(),
            "Characteristic 00002902-0000-1000-8000-00805f9b34fb not available");
}

TEST_F(BleBluez, UnsubscribeDeliversWhatIsQueuedAndStopsTheRest) {
  add_piano();
  scan_once();
  ASSERT_TRUE(connect(kPiano, Recorder::make()));
  auto a = subscribe(kMidiChar);
  auto b = subscribe(kMidiChar);  // a second subscription: both channels get every value
  notify(kPiano, kMidiChar, {1});
  ASSERT_TRUE(a->wait_for(1));
  ASSERT_TRUE(b->wait_for(1));
  ASSERT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->unsubscribe(kMidiChar); }));
  // Both subscriptions share one BlueZ notify session, so a single StopNotify ends it for both.
  EXPECT_EQ(fake.calls("StopNotify").size(), 1u);
  notify(kPiano, kMidiChar, {2});
  std::this_thread::sleep_for(150ms);
  // Value 2 arrives after the unsubscribe and reaches neither channel, while the already queued
  // value 1 was delivered to both.
  EXPECT_EQ(json(a->values()), json({{1}}));
  EXPECT_EQ(json(b->values()), json({{1}}));
  EXPECT_EQ(run([&]() -> awaitable<std::size_t> { co_return co_await handler->listener_count(); }), 0u);
}

TEST_F(BleBluez, SecondConnectToTheSameDeviceDeliversEachNoteOnce) {
  add_piano();
  scan_once();
  ASSERT_TRUE(connect(kPiano, Recorder::make()));
  // Connecting to the device already linked succeeds again without adding a second listener.
  ASSERT_TRUE(connect(kPiano, Recorder::make()));
  auto notes = subscribe(kMidiChar);
  notify(kPiano, kMidiChar, {0x80, 0x80, 0x90, 64, 1});
  ASSERT_TRUE(notes->wait_for(1));
  std::this_thread::sleep_for(150ms);
  // Waits past the first note: a duplicated listener would deliver it twice.
  EXPECT_EQ(notes->size(), 1u);
}

TEST_F(BleBluez, ConnectToARememberedDeviceBeforeAnyScan) {
  // The connect must find the device through BlueZ's objects, since no scan has listed it.
  add_piano();  // BlueZ knows it; no scan pass has listed it
  auto connected = connect(kPiano, Recorder::make());
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(handler->connected_flag());
}

TEST_F(BleBluez, ConnectToAnUnknownAddressFailsAfterThreeAttempts) {
  // Longer pauses make the time spent between attempts measurable.
  handler->timings.connect_retry_pause = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto connected = connect("0C:00:00:00:00:01", Recorder::make());
  EXPECT_EQ(connected.error(), "There is no peripheral with id: 0C:00:00:00:00:01");
  // Three attempts leave two 300 ms pauses between them, so at least 600 ms pass.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);  // two pauses
  EXPECT_FALSE(handler->connected_flag());
  EXPECT_EQ(run([&]() -> awaitable<Result<void>> { co_return co_await handler->disconnect_device(); }).error(),
            "No device connected");
  const auto log = fake.log();
  // Discovery is started once for all attempts and switched off after the last one.
  EXPECT_EQ(fake.calls("StartDiscovery").size(), 1u);
  EXPECT_EQ(log.back(), "StopDiscovery");  // discovery is off again
}

TEST_F(BleBluez, ConnectFailuresCarryTheLastAttemptsError) {
  add_piano();
  scan_once();
  struct Case {
    const char* method;
    const char* mode;
    const char* error;
  } cases[] = {
      {"Connect", "slow", "Timeout during execution of Connect"},
      {"Connect", "fail", "Bluetooth stack error: org.bluez.Error.Failed: Operation failed"},
      {"Connect", "no-event", "Unknown error during connect"},
  };
  // Both limits lowered so the slow and no-event cases fail within a fraction of a second per
  // attempt; TearDown restores the operation timeout.
  handler->timings.link_wait = 300ms;
  set_ble_operation_timeout(300ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fake.cmd({{"op", "behave"}, {"method", c.method}, {"mode", c.mode}});
    // The reported error is the one from the final attempt in each mode.
    EXPECT_EQ(connect(kPiano, Recorder::make()).error(), c.error);
    EXPECT_FALSE(handler->connected_flag());
  }
}

TEST_F(BleBluez, ServiceDiscoveryTimeoutLeavesTheLinkUp) {
  add_piano();
  scan_once();
  fake.cmd({{"op", "behave"}, {"method", "ServicesResolved"}, {"mode", "never"}});
  set_ble_operation_timeout(300ms);
  // BlueZ never reports services resolved, so the discovery step times out after the link is
  // already up.
  EXPECT_EQ(connect(kPiano, Recorder::make()).error(), "Timeout during execution of discover services");
  // The link stays up after the timeout; only the characteristics are missing, so reads fail until
  // disconnect_device.
  EXPECT_TRUE(handler->connected_flag());
  EXPECT_EQ(run([&]() -> awaitable<Result<Bytes>> {
              co_return co_await handler->read_characteristic(kMidiChar, std::nullopt);
            }).error(),
            "Characteristic 7772e5db-3868-4112-a1a9-f2669d106bf3 not available");
  EXPECT_TRUE(run([&]() -> awaitable<Result<void>> { co_return co_await handler->disconnect_device(); }));
  EXPECT_FALSE(handler->connected_flag());
}

TEST_F(BleBluez, DisconnectReportsThroughTheEventsAndThenRefuses) {
  add_piano();
  scan_once();
  auto dropped = Recorder::make();
  ASSERT_TRUE(connect(kPiano, dropped));
  auto done = run([&]() -> awaitable<Result<void>> { co_return co_await handler->disconnect_device(); });
  ASSERT_TRUE(done) << done.error();
  // A local disconnect also reaches on_disconnect, like a remote drop.
  ASSERT_TRUE(dropped->wait_for(1));
  EXPECT_FALSE(handler->connected_flag());
  EXPECT_EQ(run([&]() -> awaitable<Result<void>> { co_return co_await handler->disconnect_device(); }).error(),
            "No device connected");
}

TEST_F(BleBluez, OtherDevicesLeaveTheLiveSessionAlone) {
  add_piano();
  add_other();
  scan_once();
  auto dropped = Recorder::make();
  ASSERT_TRUE(connect(kPiano, dropped));
  auto notes = subscribe(kMidiChar);

  // A look at another device's services connects it for a moment only.
  auto services =
      run([&]() -> awaitable<Result<nlohmann::ordered_json>> { co_return co_await handler->list_services(kOther); });
  ASSERT_TRUE(services) << services.error();
  EXPECT_EQ((*services)[0]["uuid"], kBatteryService);
  EXPECT_EQ(fake.calls("Disconnect /org/bluez/hci0/dev_0A").size(), 1u);
  // Headphones connecting and dropping are someone else's business.
  fake.cmd({{"op", "add_device"}, {"address", "0C:00:00:00:00:02"}, {"connected", true}});
  fake.cmd({{"op", "drop"}, {"address", "0C:00:00:00:00:02"}});

  notify(kPiano, kMidiChar, {7});
  ASSERT_TRUE(notes->wait_for(1));
  EXPECT_EQ(dropped->size(), 0u);
  EXPECT_TRUE(handler->connected_flag());
  // The other device's characteristics are not merged into the live session.
  EXPECT_EQ(run([&]() -> awaitable<std::size_t> { co_return co_await handler->characteristic_count(); }), 2u);
  // Matched by object-path prefix: the piano was never disconnected.
  EXPECT_TRUE(fake.calls("Disconnect /org/bluez/hci0/dev_0B").empty());
}

TEST_F(BleBluez, ConnectToAnotherDeviceReleasesTheFirst) {
  add_piano();
  add_other();
  scan_once();
  auto first = Recorder::make();
  ASSERT_TRUE(connect(kPiano, first));
  auto second = connect(kOther, Recorder::make());
  ASSERT_TRUE(second) << second.error();
  // Connecting to a second device disconnects the first, whose on_disconnect then fires.
  EXPECT_EQ(fake.calls("Disconnect /org/bluez/hci0/dev_0B").size(), 1u);
  ASSERT_TRUE(first->wait_for(1));
  EXPECT_TRUE(handler->connected_flag());
  // Only the new device's one characteristic remains.
  EXPECT_EQ(run([&]() -> awaitable<std::size_t> { co_return co_await handler->characteristic_count(); }), 1u);
}

TEST_F(BleBluez, AlreadyConnectedDeviceNeedsNoLinkUp) {
  add_piano(true);
  scan_once();
  ASSERT_TRUE(connect(kPiano, Recorder::make()));
  // With the link already up in BlueZ, the handler skips the Connect call.
  EXPECT_TRUE(fake.calls("Connect").empty());
  EXPECT_TRUE(handler->connected_flag());
}

TEST_F(BleBluez, ListServicesOfAnUnknownAddress) {
  add_piano();
  scan_once();
  // Exact text only: lower case is another address.
  EXPECT_EQ(run([&]() -> awaitable<Result<nlohmann::ordered_json>> {
              // Addresses are matched as exact text, so lower case does not find the upper-case
              // device.
              co_return co_await handler->list_services("0b:11:22:33:44:55");
            }).error(),
            "There is no peripheral with id: 0b:11:22:33:44:55");
}

TEST_F(BleBluez, BluezRestartEndsTheSessionAndTheNewInstanceServes) {
  add_piano();
  scan_once();
  auto states = Recorder::make();
  ASSERT_TRUE(
      run([&]() -> awaitable<Result<void>> { co_return co_await handler->connection_state(states->channel()); }));
  auto session = Recorder::make();
  ASSERT_TRUE(connect(kPiano, session));
  struct Case {
    const char* what;
    const char* adapter;
  } cases[] = {{"same adapter", "hci0"}, {"another adapter", "hci1"}};
  // The initial false and the true from the connect above.
  std::size_t updates = 2;  // false at once, true on connect
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBluez::Options options;
    options.adapter_name = c.adapter;
    // The new instance may name its adapter differently; the handler has to find it again.
    fake.restart(options);

    // The live session ends as on a remote drop.
    ASSERT_TRUE(session->wait_for(1));
    EXPECT_EQ(json(session->values()), json({nullptr}));
    ASSERT_TRUE(states->wait_for(++updates));
    EXPECT_EQ(states->values().back(), false);
    EXPECT_FALSE(handler->connected_flag());
    EXPECT_EQ(run([&]() -> awaitable<Result<std::uint16_t>> { co_return co_await handler->mtu(); }).error(),
              "No device connected");

    // The new instance knows the piano again and a speaker.
    add_piano();
    add_speaker();
    // Remembered from before the restart: connects without a scan.
    session = Recorder::make();
    // The piano is known to the new instance, so connecting needs no scan.
    auto connected = connect(kPiano, session);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(handler->connected_flag());
    ASSERT_TRUE(states->wait_for(++updates));
    // The Connect call goes to the device path under the new adapter name.
    EXPECT_EQ(fake.calls(std::string("Connect /org/bluez/") + c.adapter + "/dev_0B").size(), 1u);
    EXPECT_EQ(scan_once(), (std::vector<std::string>{kPiano, kSpeaker}));
    auto notes = subscribe(kMidiChar);
    notify(kPiano, kMidiChar, {0x80, 0x80, 0x90, 60, 1});
    ASSERT_TRUE(notes->wait_for(1));
  }
  // Each restart adds a false and each reconnect a true after the initial pair.
  EXPECT_EQ(json(states->values()), json({false, true, false, true, false, true}));
}

TEST_F(BleBluez, ForgedSignalsFromAnotherBusNameAreIgnored) {
  add_piano();
  scan_once();
  auto dropped = Recorder::make();
  ASSERT_TRUE(connect(kPiano, dropped));
  // The service sends a Connected=false change from another bus name; the handler must not treat
  // it as a drop.
  fake.cmd({{"op", "forge_connected"}, {"address", kPiano}, {"value", false}});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(dropped->size(), 0u);
  EXPECT_TRUE(handler->connected_flag());
  // The real one still counts.
  fake.cmd({{"op", "drop"}, {"address", kPiano}});
  EXPECT_TRUE(dropped->wait_for(1));
}

// A command started on the run-time; its answer as text ("ok", a value or
// the error), waited for with a limit.
class Pending {
 public:
  // Each command is spawned on its own strand of the shared runtime, so commands run side by side,
  // and the answer is collected through a std::future.
  template <class F>
  explicit Pending(F body)
      : started_(std::chrono::steady_clock::now()),
        answer_(asio::co_spawn(asio::make_strand(runtime().executor()), std::move(body), asio::use_future)) {}
  // The answer, or "(no answer)" when none came within `limit`.
  std::string wait(std::chrono::milliseconds limit) {
    // took_ is taken when wait sees the answer, not when it arrived, so waiting on commands one
    // after another makes later took values an upper bound.
    if (answer_.wait_for(limit) != std::future_status::ready) return "(no answer)";
    took_ = std::chrono::steady_clock::now() - started_;
    return answer_.get();
  }
  // Zero until wait has seen an answer.
  std::chrono::steady_clock::duration took() const { return took_; }

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration took_{};
  std::future<std::string> answer_;
};

std::string text_of(const Result<void>& r) { return r ? "ok" : r.error(); }
// Bytes appear as their JSON array text, for example [1,2,3].
std::string text_of(const Result<Bytes>& r) { return r ? json(*r).dump() : r.error(); }

TEST_F(BleBluez, AStalledBluezCallHoldsUpOnlyItsOwnCommand) {
  // BlueZ holds back its reply to one method; the command that called it
  // answers when the call's limit passes, and the others stay answered.
  constexpr auto kBound = 400ms;
  // Every D-Bus call is bounded by 400 ms, so a held-back reply turns into a timeout after that
  // long.
  set_bus_call_timeout(kBound);
  add_piano();
  struct Case {
    const char* method;
    const char* command;  // the command that calls it
    const char* answer;
  } cases[] = {
      {"GetManagedObjects", "scan", "Timeout during execution of GetManagedObjects"},
      {"StartDiscovery", "scan", "Timeout during execution of StartDiscovery"},
      {"StopDiscovery", "stop_scan", "ok"},  // its outcome is not waited for, its end is
      {"Disconnect", "disconnect", "Timeout during execution of Disconnect"},
      {"WriteValue", "send", "Timeout during execution of WriteValue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // A fresh handler per case, so a call held back in an earlier case cannot affect this one.
    auto h = fast_handler();
    // The adapter look-up is what calls GetManagedObjects: not done before.
    if (std::string(c.method) != "GetManagedObjects") {
      // The fixture helpers act on the handler field, so pointing it at h lets them scan and
      // connect on h.
      handler = h;
      scan_once();
      auto linked = connect(kPiano, Recorder::make());
      ASSERT_TRUE(linked) << linked.error();
    }
    // From here on BlueZ holds back its reply to this method until the mode is set back to ok.
    fake.cmd({{"op", "behave"}, {"method", c.method}, {"mode", "never"}});
    const std::string command = c.command;
    Pending stuck([h, command]() -> awaitable<std::string> {
      if (command == "scan") co_return text_of(co_await h->scan(200, Recorder::make()->channel()));
      if (command == "stop_scan") co_return text_of(co_await h->stop_discovery());
      if (command == "disconnect") co_return text_of(co_await h->disconnect_device());
      Bytes all_notes_off{0x80, 0x80, 0xB0, 123, 0};  // (built apart: GCC 12 and braced lists in co_await)
      co_return text_of(co_await h->write_characteristic(kMidiChar, std::nullopt, std::move(all_notes_off),
                                                         bluez::WriteKind::WithResponse));
    });
    std::this_thread::sleep_for(100ms);  // the stuck call is out

    // Each is answered within one call limit (a command that calls the
    // held-back method itself ends with that call's limit).
    Pending adapter_state([h]() -> awaitable<std::string> { co_return co_await h->adapter_state(); });
    Pending stop_scan([h]() -> awaitable<std::string> { co_return text_of(co_await h->stop_discovery()); });
    auto updates = Recorder::make();
    Pending connection_state([h, updates]() -> awaitable<std::string> {
      co_return text_of(co_await h->connection_state(updates->channel()));
    });
    Pending recv([h]() -> awaitable<std::string> {
      co_return text_of(co_await h->read_characteristic(kMidiChar, std::nullopt));
    });
    // Each other command must answer within the call limit plus a margin, and not wait for the
    // stuck one.
    for (auto* other : {&adapter_state, &stop_scan, &connection_state, &recv}) {
      EXPECT_NE(other->wait(kBound + 1500ms), "(no answer)");
      EXPECT_LT(other->took(), kBound + 1000ms);
    }
    EXPECT_EQ(stuck.wait(kBound + 1500ms), c.answer);
    // The stuck command really waited for the call limit, not less than 400 ms minus a small
    // margin.
    EXPECT_GE(stuck.took(), kBound - 50ms);
    EXPECT_LT(stuck.took(), kBound + 1000ms);
    // Restores the method before the next case, whose setup uses it.
    fake.cmd({{"op", "behave"}, {"method", c.method}, {"mode", "ok"}});
  }
  // Puts the bus-call limit well above every operation limit for later tests.
  set_bus_call_timeout(10000ms);
}

}  // namespace
}  // namespace keyloft::ble
