#pragma once
// Records and errors of the Bluetooth LE plug-in: the error kinds and their
// page texts, UUID text, the characteristic list entries and their two
// look-ups, scan records and GATT service records as JSON, the write type.
//
// Pure data, no threads. The error texts here are part of the pages'
// interface (they classify errors by these words), typo included.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bluez/bluez.hpp"
#include "lib/result.hpp"

namespace keyloft::ble {

enum class BleErrorKind {
  BluetoothStack,
  UnknownPeripheral,
  CharacNotAvailable,
  NoDeviceConnected,
  AlreadyConnected,
  HandlerNotInitialized,
  SendingState,
  NoAdapters,
  DisconnectFailed,
  ConnectionFailed,
  InvalidFilterMask,
  Timeout,
  JoinError,
};

struct BleError {
  BleErrorKind kind;
  std::string payload;

  // The text the page receives.
  std::string message() const;
  // The diagnostic form: the variant's name.
  const char* name() const;
  operator Err() const { return Err{message()}; }
};

inline Err fail(BleErrorKind kind, std::string payload = {}) { return BleError{kind, std::move(payload)}; }

// A client-library error text as the page sees it.
Err stack_error(const std::string& text);

// "03b80e5a-ede8-4b33-a751-6ce34ec4c700": lower-case, 36 characters.
// Accepts any case and the 16- and 32-bit short forms of the Bluetooth base.
std::optional<std::string> normalize_uuid(const std::string& text);

// One characteristic of the connected device.
struct CharacteristicEntry {
  std::string uuid;
  std::string service_uuid;
  std::vector<std::string> descriptors;
  std::uint8_t properties = 0;
  std::string path;  // the client library's handle of it
  bluez::CharacteristicInfo info() const { return {path, uuid, service_uuid, properties, descriptors}; }
};

Result<CharacteristicEntry> find_characteristic(const std::vector<CharacteristicEntry>& list, const std::string& uuid);
Result<CharacteristicEntry> find_characteristic_in_service(const std::vector<CharacteristicEntry>& list,
                                                           const std::string& uuid, const std::string& service);
std::vector<CharacteristicEntry> characteristic_entries(const std::vector<bluez::ServiceInfo>& services);

// "AA:BB:CC:DD:EE:FF"
std::string address_text(const std::array<std::uint8_t, 6>& address);

struct BleScanDevice {
  std::string address;
  std::string name;
  bool is_connected = false;
  bluez::PeripheralProperties props;
};
nlohmann::ordered_json to_json(const BleScanDevice& d);

// The optional filter of a discovery: which peripherals a pass keeps.
namespace device_filter {
struct None {};
struct Service {
  std::string uuid;
};
struct AnyService {
  std::vector<std::string> uuids;
};
// An empty list keeps every peripheral.
struct AllServices {
  std::vector<std::string> uuids;
};
struct ManufacturerData {
  std::uint16_t company = 0;
  std::vector<std::uint8_t> data;
};
// Compared on the positions below the shortest of data, mask and the
// peripheral's bytes; `data` and `mask` must be of one length.
struct ManufacturerDataMasked {
  std::uint16_t company = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> mask;
};
}  // namespace device_filter
using DeviceFilter =
    std::variant<device_filter::None, device_filter::Service, device_filter::AnyService, device_filter::AllServices,
                 device_filter::ManufacturerData, device_filter::ManufacturerDataMasked>;

// Whether a pass keeps a peripheral with these properties (nullopt: they
// could not be read). Under every filter but None, a peripheral without
// readable properties or without a signal strength is dropped.
bool filter_keeps(const DeviceFilter& filter, const std::optional<bluez::PeripheralProperties>& props);
nlohmann::ordered_json to_json(const std::vector<bluez::ServiceInfo>& services);

// "On", "Off", "Unknown"
const char* adapter_state_text(std::optional<bluez::Power> power);

// The JSON forms of `writeType`; the error is the reader's own text.
Result<bluez::WriteKind> deserialize_write_type(const nlohmann::json& value);

}  // namespace keyloft::ble
