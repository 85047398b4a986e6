/*
 * Implements CommandArgs. Every typed reader goes through required or optional, both go through
 * lookup, and every failure ends in invalid, which throws CommandError with the bridge's text.
 * lookup applies the ArgRules in a fixed order: the byte-payload refusal, then the top-level key,
 * then null-as-absent, then the "options" object. The readers check the JSON kind ("invalid type")
 * and, for unsigned widths, the range through read_unsigned ("invalid value"). describe_json_value
 * and format_float build the "got" part of those texts.
 */
#include "lib/args.hpp"

#include <charconv>
#include <limits>

#include "lib/text.hpp"

namespace keyloft {

namespace {

// to_chars in fixed notation without a precision gives the shortest text that reads back as the
// same double; 400 bytes holds even the largest double written out in full.
std::string format_float(double value) {
  // Plain decimal notation, shortest round trip, always with a decimal point.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // Falls back to to_string, which uses six decimals, only if to_chars reports an error.
  if (ec != std::errc()) return std::to_string(value);
  std::string text(buffer, end);
  // Integral values gain ".0" so they read as floats, for example 300.0 gives "300" and then
  // "300.0"; "inf" and "nan" (which contain 'i' or 'n') are left as they are.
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
      // dump adds the quotes and escapes, for example string "x"; invalid UTF-8 is replaced
      // instead of making dump throw.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    // Falls through to "unknown value" below.
    case T::discarded:
      break;
  }
  return "unknown value";
}

const nlohmann::json* CommandArgs::lookup(std::string_view key) const {
  // The refusal comes before any lookup, so under these rules every key read throws for a byte
  // payload, even if the body has that key.
  if (raw_payload_ && rules_.refuse_byte_payload) {
    std::string why = "command ";
    why.append(command_)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the call carried a byte payload");
    invalid(key, why);
  }
  // An array, string or null body has no keys; required then reports the key as missing.
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(key);
  const nlohmann::json* found = it == body_.end() ? nullptr : &*it;
  // Dropping a top-level null lets the "options" lookup run: under kPluginArgRules, {"k": null,
  // "options": {"k": 5}} reads 5. Under the default rules the null is returned and "options" is
  // never consulted.
  if (rules_.null_is_absent && found != nullptr && found->is_null()) found = nullptr;
  if (found == nullptr && rules_.look_in_options) {
    if (auto opts = body_.find("options"); opts != body_.end() && opts->is_object())
      if (auto inner = opts->find(key); inner != opts->end() && !(rules_.null_is_absent && inner->is_null()))
        found = &*inner;
  }
  return found;
}

const nlohmann::json& CommandArgs::required(std::string_view key) const {
  const nlohmann::json* v = lookup(key);
  // missing never returns, so the dereference below only runs with a found value.
  if (v == nullptr) missing(key);
  return *v;
}

void CommandArgs::missing(std::string_view key) const { throw CommandError(missing_key_error(command_, key)); }

const nlohmann::json* CommandArgs::optional(std::string_view key) const {
  const nlohmann::json* v = lookup(key);
  // Null reads as absent here whatever null_is_absent says, so the optional readers treat null and
  // a missing key alike.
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

// Only integer kinds pass; a float such as 2.0 gets "invalid type". Example for u8: 300 is
// number_unsigned, 300 > 255, so the text is "invalid value: integer `300`, expected u8".
template <class U>
U CommandArgs::read_unsigned(std::string_view key, const nlohmann::json& v, std::string_view expected) const {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) invalid_value(key, v, expected);
    return static_cast<U>(n);
  }
  // Example: -1 is number_integer, n < 0, so it gets "invalid value".
  if (v.is_number_integer()) {  // a signed integer: negative in parsed JSON
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) invalid_value(key, v, expected);
    return static_cast<U>(n);
  }
  // invalid_type never returns, so no value is needed after it.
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

bool CommandArgs::boolean_or(std::string_view key, bool fallback) const {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) invalid_type(key, *v, "a boolean");
  return v->get<bool>();
}

std::vector<std::uint8_t> CommandArgs::bytes(std::string_view key) const {
  const nlohmann::json& v = required(key);
  if (v.is_string()) {
    auto decoded = decode_base64(v.get_ref<const std::string&>());
    if (!decoded) invalid(key, "not valid Base64");
    return std::move(*decoded);
  }
  if (v.is_array()) {
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      // is_number_integer also accepts unsigned JSON numbers; floats such as 1.0 fail, and each
      // element must be within 0 to 255.
      if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)
        invalid(key, "expected a list of numbers from 0 to 255");
      out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
    }
    return out;
  }
  invalid_type(key, v, "Base64 text or a list of bytes");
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
  // Integers are accepted too and converted to float.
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
