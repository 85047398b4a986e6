#pragma once
// Test harness: a private dbus-daemon with our fake BlueZ (fake_bluez.py) on
// it. The constructor points DBUS_SYSTEM_BUS_ADDRESS at the private bus;
// the destructor stops both processes by pid. Every wait is bounded. The
// fake alone can be restarted on the same bus.

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keyloft::ble::testing {

class FakeBluez {
 public:
  struct Options {
    bool bluez = true;  // false: the bus only, nobody owns "org.bluez"
    bool adapter = true;
    bool powered = true;
    std::string adapter_name = "hci0";  // the adapter's object name
  };
  FakeBluez() : FakeBluez(Options{}) {}
  explicit FakeBluez(Options options);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  // Stops the fake BlueZ and starts a new one on the same bus, as when
  // bluetoothd restarts: the new one knows no devices.
  void restart(Options options);

  // One command line to the fake and its answer (throws on a failure).
  nlohmann::json cmd(nlohmann::json request);
  std::vector<std::string> log();
  // Log lines starting with `prefix`.
  std::vector<std::string> calls(const std::string& prefix);
  const std::string& bus_address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t fake_ = -1;
  int to_fake_ = -1;
  int from_fake_ = -1;
  std::string buffer_;
  std::string read_line(int timeout_ms);
  void start_fake(const Options& options);
  void stop_fake();
};

}  // namespace keyloft::ble::testing
