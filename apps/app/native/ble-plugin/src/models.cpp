/*
 * Turns BlueZ data and page arguments into the plug-in's own forms: error texts, canonical UUIDs,
 * scan filter checks, characteristic lookups and the JSON the page receives. An error carries a
 * kind and a payload; message builds the page text from both, name gives the kind's label, and
 * stack_error wraps a raw stack text at most once. Filters compare a peripheral's advertised
 * properties against normalized UUIDs and manufacturer bytes. Nothing here keeps state: every
 * function works only on its arguments.
 */
#include "models.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <type_traits>

namespace keyloft::ble {

// Only the kinds whose text names a thing use the payload; the others ignore it. The return after
// the switch covers a kind value outside the listed cases.
std::string BleError::message() const {
  switch (kind) {
    case BleErrorKind::BluetoothStack:
      return "Bluetooth stack error: " + payload;
    case BleErrorKind::UnknownPeripheral:
      return "There is no peripheral with id: " + payload;
    case BleErrorKind::CharacNotAvailable:
      return "Characteristic " + payload + " not available";
    case BleErrorKind::NoDeviceConnected:
      return "No device connected";
    case BleErrorKind::AlreadyConnected:
      return "Device is already connected.";
    case BleErrorKind::HandlerNotInitialized:
      return "Handler not initialized";
    case BleErrorKind::SendingState:
      return "could not send State: " + payload;
    case BleErrorKind::NoAdapters:
      return "no bluetooth adapters found";
    case BleErrorKind::DisconnectFailed:
      return "Unknonwn error during disconnect";
    case BleErrorKind::ConnectionFailed:
      return "Unknown error during connect";
    case BleErrorKind::InvalidFilterMask:
      return "Mask must match manufacturer data length";
    case BleErrorKind::Timeout:
      return "Timeout during execution of " + payload;
    case BleErrorKind::JoinError:
      return "Failed to join Task: " + payload;
  }
  return payload;
}

const char* BleError::name() const {
  // The table is indexed by the kind's numeric value, so its order must match the order of the
  // BleErrorKind enumerators.
  static const char* kNames[] = {"BluetoothStack",   "UnknownPeripheral",     "CharacNotAvailable", "NoDeviceConnected",
                                 "AlreadyConnected", "HandlerNotInitialized", "SendingState",       "NoAdapters",
                                 "DisconnectFailed", "ConnectionFailed",      "InvalidFilterMask",  "Timeout",
                                 "JoinError"};
  return kNames[static_cast<int>(kind)];
}

Err stack_error(const std::string& text) {
  // A call BlueZ left unanswered is the plug-in's own time-out, not an error of the stack.
  if (is_timeout_text(text)) return Err{text};
  // Texts that already carry the prefix (an error passed on twice) keep one.
  const BleError e{BleErrorKind::BluetoothStack, text};
  // The prefix is the BluetoothStack text with an empty payload, "Bluetooth stack error: ". So "x"
  // becomes "Bluetooth stack error: x", while that result passed in again is kept as it is.
  const std::string prefix = BleError{BleErrorKind::BluetoothStack, ""}.message();
  return text.rfind(prefix, 0) == 0 ? Err{text} : Err{e.message()};
}

// Accepts the 36-character dashed form, 32 bare hex digits, or a 4- or 8-digit short form, and
// returns the lower-case dashed form. For example "180D" becomes
// "0000180d-0000-1000-8000-00805f9b34fb". Any non-hex character other than a dash gives nullopt.
std::optional<std::string> normalize_uuid(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Dashes must sit exactly at 8, 13, 18 and 23. The other branches compare both the text and hex
  // lengths, so dashes in a shorter text fail: "18-0D" has 4 hex digits but 5 characters.
  if (text.size() == 36) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-' || hex.size() != 32)
      return std::nullopt;
  } else if (hex.size() == 4 && text.size() == 4) {
    hex = "0000" + hex + "00001000800000805f9b34fb";
  } else if (hex.size() == 8 && text.size() == 8) {
    hex = hex + "00001000800000805f9b34fb";
  } else if (!(hex.size() == 32 && text.size() == 32)) {
    return std::nullopt;
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

namespace {

bool has_service(const bluez::PeripheralProperties& props, const std::string& uuid) {
  // Ours are lower case; a filter may spell its UUIDs in any accepted form.
  const std::string wanted = normalize_uuid(uuid).value_or(uuid);
  return std::find(props.services.begin(), props.services.end(), wanted) != props.services.end();
}

// Returns the first entry for the company. The pointer points into props and is valid only while
// props lives.
const std::vector<std::uint8_t>* manufacturer_bytes(const bluez::PeripheralProperties& props, std::uint16_t company) {
  for (const auto& [id, bytes] : props.manufacturer_data) {
    if (id == company) return &bytes;
  }
  return nullptr;
}

}  // namespace

bool filter_keeps(const DeviceFilter& filter, const std::optional<bluez::PeripheralProperties>& props) {
  if (std::holds_alternative<device_filter::None>(filter)) return true;
  // Any filter other than None drops a peripheral with no properties or no RSSI before its own
  // test runs.
  if (!props || !props->rssi) return false;
  return std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, device_filter::None>) {
          return true;
        } else if constexpr (std::is_same_v<F, device_filter::Service>) {
          return has_service(*props, f.uuid);
        } else if constexpr (std::is_same_v<F, device_filter::AnyService>) {
          // An empty AnyService list keeps nothing, while an empty AllServices list keeps every
          // peripheral, because all_of is true on an empty range.
          return std::any_of(f.uuids.begin(), f.uuids.end(), [&](const auto& u) { return has_service(*props, u); });
        } else if constexpr (std::is_same_v<F, device_filter::AllServices>) {
          return std::all_of(f.uuids.begin(), f.uuids.end(), [&](const auto& u) { return has_service(*props, u); });
        } else if constexpr (std::is_same_v<F, device_filter::ManufacturerData>) {
          const auto* bytes = manufacturer_bytes(*props, f.company);
          return bytes && *bytes == f.data;
        } else {
          // Compares only the first n bytes, where n is the shortest of the three, and ignores
          // bits whose mask is 0. For example, bytes {0x12,0x34}, data {0x10,0x00} and mask
          // {0xF0,0x00}: (0x12^0x10)&0xF0 is 0 and the second mask is 0, so the peripheral is
          // kept.
          const auto* bytes = manufacturer_bytes(*props, f.company);
          if (!bytes) return false;
          const std::size_t n = std::min({bytes->size(), f.data.size(), f.mask.size()});
          for (std::size_t i = 0; i < n; ++i) {
            if (((*bytes)[i] ^ f.data[i]) & f.mask[i]) return false;
          }
          return true;
        }
      },
      filter);
}

// Matching is exact string equality, and the first entry wins when the same UUID appears in
// several services; find_characteristic_in_service narrows the search to one service.
Result<CharacteristicEntry> find_characteristic(const std::vector<CharacteristicEntry>& list, const std::string& uuid) {
  for (const auto& e : list) {
    if (e.uuid == uuid) return e;
  }
  return fail(BleErrorKind::CharacNotAvailable, uuid);
}

Result<CharacteristicEntry> find_characteristic_in_service(const std::vector<CharacteristicEntry>& list,
                                                           const std::string& uuid, const std::string& service) {
  for (const auto& e : list) {
    if (e.uuid == uuid && e.service_uuid == service) return e;
  }
  return fail(BleErrorKind::CharacNotAvailable, uuid);
}

// Flattens the services in order, and each entry keeps its service UUID and object path for later
// GATT calls.
std::vector<CharacteristicEntry> characteristic_entries(const std::vector<bluez::ServiceInfo>& services) {
  std::vector<CharacteristicEntry> out;
  for (const auto& s : services) {
    for (const auto& c : s.characteristics) out.push_back({c.uuid, s.uuid, c.descriptors, c.properties, c.path});
  }
  return out;
}

std::string address_text(const std::array<std::uint8_t, 6>& a) {
  // Holds 17 characters plus the terminating NUL of the upper-case colon form, e.g.
  // "0A:1B:2C:3D:4E:5F".
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

nlohmann::ordered_json to_json(const BleScanDevice& d) {
  nlohmann::ordered_json manufacturer = nlohmann::ordered_json::object();
  // JSON object keys must be strings, so company IDs become decimal text: company 76 becomes key
  // "76".
  for (const auto& [company, bytes] : d.props.manufacturer_data) manufacturer[std::to_string(company)] = bytes;
  nlohmann::ordered_json service_data = nlohmann::ordered_json::object();
  for (const auto& [uuid, bytes] : d.props.service_data) service_data[uuid] = bytes;
  nlohmann::ordered_json j;
  j["address"] = d.address;
  j["name"] = d.name;
  j["isConnected"] = d.is_connected;
  // Always false: nothing here reads a bonding state.
  j["isBonded"] = false;
  j["manufacturerData"] = std::move(manufacturer);
  j["serviceData"] = std::move(service_data);
  j["services"] = d.props.services;
  // A missing RSSI or TX power is sent as null rather than being left out.
  j["rssi"] = d.props.rssi ? nlohmann::ordered_json(*d.props.rssi) : nlohmann::ordered_json(nullptr);
  j["txPowerLevel"] = d.props.tx_power ? nlohmann::ordered_json(*d.props.tx_power) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<bluez::ServiceInfo>& services) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : services) {
    auto chars = nlohmann::ordered_json::array();
    for (const auto& c : s.characteristics) {
      nlohmann::ordered_json cj;
      cj["uuid"] = c.uuid;
      cj["descriptors"] = c.descriptors;
      cj["properties"] = c.properties;
      chars.push_back(std::move(cj));
    }
    nlohmann::ordered_json sj;
    sj["uuid"] = s.uuid;
    sj["characteristics"] = std::move(chars);
    out.push_back(std::move(sj));
  }
  return out;
}

const char* adapter_state_text(std::optional<bluez::Power> power) {
  if (power == bluez::Power::On) return "On";
  if (power == bluez::Power::Off) return "Off";
  return "Unknown";
}

// Accepts "withResponse" or "withoutResponse" either as a bare string or as a one-key object with
// a null value, such as {"withoutResponse": null}. Any other shape gives an error text naming what
// was found.
Result<bluez::WriteKind> deserialize_write_type(const nlohmann::json& value) {
  auto by_name = [](const std::string& name) -> Result<bluez::WriteKind> {
    if (name == "withResponse") return bluez::WriteKind::WithResponse;
    if (name == "withoutResponse") return bluez::WriteKind::WithoutResponse;
    return Err{"unknown variant `" + name + "`, expected `withResponse` or `withoutResponse`"};
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  if (value.is_object()) {
    // An object with zero keys or more than one key is refused before its key is read, e.g. {}
    // gives "invalid length 0".
    if (value.size() != 1)
      return Err{"invalid length " + std::to_string(value.size()) + ", expected map with a single key"};
    auto it = value.begin();
    auto kind = by_name(it.key());
    if (!kind) return kind;
    if (!it.value().is_null())
      return Err{"invalid type: " + std::string(it.value().type_name()) + ", expected unit variant"};
    return kind;
  }
  return Err{"invalid type: " + std::string(value.type_name()) + ", expected string or map"};
}

}  // namespace keyloft::ble
