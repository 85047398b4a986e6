// Error texts, UUID text, property bytes, characteristic look-ups, write
// types and text checks of the plug-in's records.

#include <gtest/gtest.h>

#include "handler.hpp"
#include "models.hpp"

namespace keyloft::ble {
namespace {

// Checks the plug-in's pure helpers without a bus: error texts and names per BleErrorKind, UUID
// normalization, the property byte from BlueZ flags, characteristic look-ups, write-type parsing,
// device-filter rules, address text and UTF-8 checking. Most tests are tables of inputs and
// expected outputs, so a changed rule or text shows up as one failing case. The texts here are the
// ones the handler tests compare against, such as the stack-error prefix and the not-available
// message.
TEST(BleModels, ErrorTextsAndNames) {
  struct Case {
    BleErrorKind kind;
    const char* payload;
    const char* text;
    const char* name;
  } cases[] = {
      {BleErrorKind::BluetoothStack, "org.bluez.Error.Failed: x", "Bluetooth stack error: org.bluez.Error.Failed: x",
       "BluetoothStack"},
      {BleErrorKind::UnknownPeripheral, "AA", "There is no peripheral with id: AA", "UnknownPeripheral"},
      {BleErrorKind::CharacNotAvailable, "u", "Characteristic u not available", "CharacNotAvailable"},
      {BleErrorKind::NoDeviceConnected, "", "No device connected", "NoDeviceConnected"},
      {BleErrorKind::AlreadyConnected, "", "Device is already connected.", "AlreadyConnected"},
      {BleErrorKind::HandlerNotInitialized, "", "Handler not initialized", "HandlerNotInitialized"},
      {BleErrorKind::SendingState, "closed", "could not send State: closed", "SendingState"},
      {BleErrorKind::NoAdapters, "", "no bluetooth adapters found", "NoAdapters"},
      {BleErrorKind::DisconnectFailed, "", "Unknonwn error during disconnect", "DisconnectFailed"},
      {BleErrorKind::ConnectionFailed, "", "Unknown error during connect", "ConnectionFailed"},
      {BleErrorKind::InvalidFilterMask, "", "Mask must match manufacturer data length", "InvalidFilterMask"},
      {BleErrorKind::Timeout, "read", "Timeout during execution of read", "Timeout"},
      {BleErrorKind::JoinError, "panicked", "Failed to join Task: panicked", "JoinError"},
  };
  for (const auto& c : cases) {
    const BleError e{c.kind, c.payload};
    EXPECT_EQ(e.message(), c.text);
    EXPECT_STREQ(e.name(), c.name);
  }
  // Passed on twice, the stack prefix stays single.
  EXPECT_EQ(stack_error(stack_error("boom").text).text, "Bluetooth stack error: boom");
}

TEST(BleModels, UuidText) {
  EXPECT_EQ(normalize_uuid("03B80E5A-EDE8-4B33-A751-6CE34EC4C700"), "03b80e5a-ede8-4b33-a751-6ce34ec4c700");
  // A four-digit short form is placed into the Bluetooth base UUID.
  EXPECT_EQ(normalize_uuid("2a19"), "00002a19-0000-1000-8000-00805f9b34fb");
  // Thirty-two hex digits without dashes get the dashes inserted.
  EXPECT_EQ(normalize_uuid("03b80e5aede84b33a7516ce34ec4c700"), "03b80e5a-ede8-4b33-a751-6ce34ec4c700");
  // Rejected: empty, non-hex, one digit short, dashes in the wrong places, and a three-digit short
  // form.
  for (const char* bad :
       {"", "xyz", "03b80e5a-ede8-4b33-a751-6ce34ec4c70", "03b80e5a-ede84b33--a751-6ce34ec4c700", "2a1"})
    EXPECT_FALSE(normalize_uuid(bad)) << bad;
}

TEST(BleModels, PropertyByteFromBluezFlags) {
  EXPECT_EQ(bluez::flags_byte({"notify"}), 16);
  // Read, write-without-response and notify give 0x02 + 0x04 + 0x10 = 0x16.
  EXPECT_EQ(bluez::flags_byte({"read", "write-without-response", "notify"}), 0x16);
  // All nine flags together fill the byte to 0xFF.
  EXPECT_EQ(bluez::flags_byte({"broadcast", "read", "write-without-response", "write", "notify", "indicate",
                               "authenticated-signed-writes", "extended-properties", "reliable-write"}),
            0xFF);
}

TEST(BleModels, LookupsTakeTheFirstMatch) {
  const std::vector<CharacteristicEntry> list{
      {"c", "s1", {}, 2, "/a"}, {"c", "s2", {}, 16, "/b"}, {"d", "s2", {}, 0, "/c"}};
  // Two entries share UUID c; the look-up returns the first in list order.
  EXPECT_EQ(find_characteristic(list, "c")->path, "/a");
  EXPECT_EQ(find_characteristic_in_service(list, "c", "s2")->path, "/b");
  // UUID d exists only under s2, so asking within s1 fails.
  EXPECT_EQ(find_characteristic_in_service(list, "d", "s1").error(), "Characteristic d not available");
  EXPECT_EQ(find_characteristic({}, "c").error(), "Characteristic c not available");
}

TEST(BleModels, WriteTypeForms) {
  using nlohmann::json;
  struct Case {
    json value;
    std::optional<bluez::WriteKind> kind;
  } cases[] = {
      {"withResponse", bluez::WriteKind::WithResponse},
      {"withoutResponse", bluez::WriteKind::WithoutResponse},
      {json{{"withoutResponse", nullptr}}, bluez::WriteKind::WithoutResponse},
      {"WithResponse", std::nullopt},
      {json{{"withoutResponse", 1}}, std::nullopt},
      {json{{"withResponse", nullptr}, {"withoutResponse", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
      {1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = deserialize_write_type(c.value);
    if (c.kind) {
      ASSERT_TRUE(r) << c.value.dump() << ": " << r.error();
      EXPECT_EQ(*r, *c.kind);
    } else {
      EXPECT_FALSE(r) << c.value.dump();
    }
  }
  EXPECT_EQ(deserialize_write_type("x").error(), "unknown variant `x`, expected `withResponse` or `withoutResponse`");
}

TEST(BleModels, DiscoveryFilterRules) {
  namespace f = device_filter;
  const std::string midi = "03b80e5a-ede8-4b33-a751-6ce34ec4c700";
  const std::string battery = "0000180f-0000-1000-8000-00805f9b34fb";
  const std::string other = "0000fff0-0000-1000-8000-00805f9b34fb";
  bluez::PeripheralProperties piano;
  piano.rssi = -40;
  piano.services = {midi, battery};
  // Company 0x59 has empty data, which the exact and masked cases below use.
  piano.manufacturer_data = {{76, {0x4C, 0x00, 0x02, 0x15}}, {0x59, {}}};
  auto silent = piano;  // the same advertisement without a signal strength
  silent.rssi.reset();
  const std::optional<bluez::PeripheralProperties> unreadable;

  struct Case {
    const char* what;
    DeviceFilter filter;
    std::optional<bluez::PeripheralProperties> props;
    bool kept;
  } cases[] = {
      {"none keeps even unreadable", f::None{}, unreadable, true},
      {"none keeps no signal", f::None{}, silent, true},
      {"service", f::Service{midi}, piano, true},
      {"service in another spelling", f::Service{"03B80E5A-EDE8-4B33-A751-6CE34EC4C700"}, piano, true},
      {"service not advertised", f::Service{other}, piano, false},
      {"service, no signal", f::Service{midi}, silent, false},
      {"service, unreadable", f::Service{midi}, unreadable, false},
      {"any of two", f::AnyService{{other, battery}}, piano, true},
      {"any of none advertised", f::AnyService{{other}}, piano, false},
      {"any of an empty list", f::AnyService{{}}, piano, false},
      {"all of two", f::AllServices{{battery, midi}}, piano, true},
      {"all, one missing", f::AllServices{{midi, other}}, piano, false},
      {"all of an empty list", f::AllServices{{}}, piano, true},
      {"all of an empty list, no signal", f::AllServices{{}}, silent, false},
      {"data exactly", f::ManufacturerData{76, {0x4C, 0x00, 0x02, 0x15}}, piano, true},
      {"data, a prefix only", f::ManufacturerData{76, {0x4C, 0x00}}, piano, false},
      {"data, longer", f::ManufacturerData{76, {0x4C, 0x00, 0x02, 0x15, 0}}, piano, false},
      {"data, other company", f::ManufacturerData{77, {0x4C, 0x00, 0x02, 0x15}}, piano, false},
      {"data, empty bytes", f::ManufacturerData{0x59, {}}, piano, true},
      {"masked, masked-out byte differs", f::ManufacturerDataMasked{76, {0x4C, 0xFF}, {0xFF, 0x00}}, piano, true},
      {"masked, one bit differs", f::ManufacturerDataMasked{76, {0x4D}, {0xFF}}, piano, false},
      {"masked, that bit masked out", f::ManufacturerDataMasked{76, {0x4D}, {0xFE}}, piano, true},
      {"masked, peripheral's data shorter", f::ManufacturerDataMasked{76, {0x4C, 0, 2, 0x15, 9, 9}, Bytes(6, 0xFF)},
       piano, true},
      {"masked, peripheral's data empty", f::ManufacturerDataMasked{0x59, {1}, {0xFF}}, piano, true},
      {"masked, a later byte differs", f::ManufacturerDataMasked{76, {0x4C, 0, 3}, {0xFF, 0xFF, 0xFF}}, piano, false},
      {"masked, mask shorter than data", f::ManufacturerDataMasked{76, {0x4C, 0xFF}, {0xFF}}, piano, true},
      {"masked, other company", f::ManufacturerDataMasked{77, {}, {}}, piano, false},
      {"masked, no signal", f::ManufacturerDataMasked{76, {}, {}}, silent, false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_keeps(c.filter, c.props), c.kept) << c.what;
}

TEST(BleModels, AddressAndUtf8) {
  // Bytes are written as upper-case hex pairs joined by colons.
  EXPECT_EQ(address_text({0x0a, 0xbc, 0, 1, 0xff, 0x10}), "0A:BC:00:01:FF:10");
  // Parsing accepts either case; five groups are refused.
  EXPECT_EQ(bluez::parse_address("0a:BC:00:01:ff:10"), (std::array<std::uint8_t, 6>{0x0a, 0xbc, 0, 1, 0xff, 0x10}));
  EXPECT_FALSE(bluez::parse_address("0A:BC:00:01:FF"));
  EXPECT_TRUE(valid_utf8({'h', 0xC3, 0xA9}));
  EXPECT_TRUE(valid_utf8({0xF0, 0x9F, 0x8E, 0xB9}));
  // Refused: a lone lead byte, 0xFF, an overlong encoding, an encoded surrogate and a truncated
  // three-byte sequence.
  for (const Bytes& bad : {Bytes{0xC3}, Bytes{0xFF}, Bytes{0xC0, 0xAF}, Bytes{0xED, 0xA0, 0x80}, Bytes{0xE2, 0x82}})
    EXPECT_FALSE(valid_utf8(bad));
}

}  // namespace
}  // namespace keyloft::ble
