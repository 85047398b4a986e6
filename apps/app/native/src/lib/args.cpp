#include "lib/args.hpp"

#include <charconv>
#include <limits>

namespace keyloft {

namespace {

std::string format_float(double value) {
  // Plain decimal notation, shortest round trip, always with a decimal point.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string state_not_managed_error(std::string_view field, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(field)
      .append("` on command `")
      .append(command)
      .append("`. You must call `.manage()` before using this command");
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unknown value";
}

const nlohmann::json* CommandArgs::lookup(std::string_view key) const {
  if (raw_payload_) {
    std::string why = "command ";
    why.append(command_).append(" expected a value for key ").append(key).append(" but the call carried a byte payload");
    invalid(key, why);
  }
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(key);
  return it == body_.end() ? nullptr : &*it;
}

const nlohmann::json& CommandArgs::required(std::string_view key) const {
  const nlohmann::json* v = lookup(key);
  if (v == nullptr) throw CommandError(missing_key_error(command_, key));
  return *v;
}

const nlohmann::json* CommandArgs::optional(std::string_view key) const {
  const nlohmann::json* v = lookup(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

void CommandArgs::invalid(std::string_view key, std::string_view description) const {
  throw CommandError(invalid_args_error(command_, key, description));
}

void CommandArgs::invalid_type(std::string_view key, const nlohmann::json& got, std::string_view expected) const {
  std::string why = "invalid type: " + describe_json_value(got) + ", expected ";
  why.append(expected);
  invalid(key, why);
}

void CommandArgs::invalid_value(std::string_view key, const nlohmann::json& got, std::string_view expected) const {
  std::string why = "invalid value: " + describe_json_value(got) + ", expected ";
  why.append(expected);
  invalid(key, why);
}

template <class U>
U CommandArgs::read_unsigned(std::string_view key, const nlohmann::json& v, std::string_view expected) const {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) invalid_value(key, v, expected);
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {  // a signed integer: negative in parsed JSON
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) invalid_value(key, v, expected);
    return static_cast<U>(n);
  }
  invalid_type(key, v, expected);
}

std::string CommandArgs::text(std::string_view key) const {
  const nlohmann::json& v = required(key);
  if (!v.is_string()) invalid_type(key, v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> CommandArgs::text_or_null(std::string_view key) const {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) invalid_type(key, *v, "a string");
  return v->get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
  const nlohmann::json& v = required(key);
  if (!v.is_boolean()) invalid_type(key, v, "a boolean");
  return v.get<bool>();
}

std::uint8_t CommandArgs::u8(std::string_view key) const {
  return read_unsigned<std::uint8_t>(key, required(key), "u8");
}

std::optional<std::uint8_t> CommandArgs::u8_or_null(std::string_view key) const {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  return read_unsigned<std::uint8_t>(key, *v, "u8");
}

float CommandArgs::number(std::string_view key) const {
  const nlohmann::json& v = required(key);
  if (!v.is_number()) invalid_type(key, v, "f32");
  return v.get<float>();
}

std::optional<std::uint32_t> CommandArgs::u32_or_null(std::string_view key) const {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  return read_unsigned<std::uint32_t>(key, *v, "u32");
}

std::optional<std::uint64_t> CommandArgs::u64_or_null(std::string_view key) const {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  return read_unsigned<std::uint64_t>(key, *v, "u64");
}

}  // namespace keyloft
