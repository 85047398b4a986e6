#pragma once
// Reading a command's arguments from its JSON argument object, with the
// bridge's error texts: the one reader of the application's command handlers
// and of the plug-ins.
//
//   shell::Answer audio_note_on(const CommandArgs& args, shell::AppHandle& app) {
//     auto audio = args.state<AudioState>(app, "state");  // managed state first
//     std::uint8_t note = args.u8("note");                 // then the keys, in order
//     std::uint8_t velocity = args.u8("velocity");
//     ...
//   }
//
// Keys are matched exactly (camelCase); keys nobody reads are ignored; a body
// that is not an object has no keys. Plug-in commands read with
// kPluginArgRules: a key is looked up at the top level and then inside an
// "options" object, null counts as absent, and a byte payload is left to the
// handler (call.raw). A missing or ill-typed argument, any key
// read from a raw byte payload, and a missing managed state throw
// CommandError, whose text the dispatcher answers; the handler stops there.
//
// Texts:
//   missing key        command {command} missing required key {key}
//   wrong type/range   invalid args `{key}` for command `{command}`: invalid type: string "x", expected u8
//                      invalid args `{key}` for command `{command}`: invalid value: integer `300`, expected u8
//   byte payload       invalid args `{key}` for command `{command}`: command {command} expected a value
//                      for key {key} but the call carried a byte payload
//   managed state      state not managed for field `{field}` on command `{command}`. You must call
//                      `.manage()` before using this command

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"
#include "shell/arg_errors.hpp"
#include "shell/invoke.hpp"

namespace keyloft {

// An error text that answers the call. Handlers may throw it for their own
// failures as well; the dispatcher answers what() unchanged.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using shell::invalid_args_error;
using shell::missing_key_error;
std::string state_not_managed_error(std::string_view field, std::string_view command);

// How a JSON value reads in a mismatch description: `string "x"`,
// "integer `5`", "floating point `2.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// How keys are looked up; see the header paragraph.
struct ArgRules {
  bool look_in_options = false;     // then inside the "options" object
  bool null_is_absent = false;      // a null value reads as a missing key
  bool refuse_byte_payload = true;  // any key read from a byte payload throws
};
inline constexpr ArgRules kCommandArgRules{};
inline constexpr ArgRules kPluginArgRules{true, true, false};

class CommandArgs {
 public:
  // Views the call; the call must outlive the reader.
  explicit CommandArgs(const shell::Invocation& call, ArgRules rules = kCommandArgRules)
      : CommandArgs(call.command, call.args, call.raw_payload, rules) {}
  CommandArgs(std::string_view command, const nlohmann::json& body, bool raw_payload, ArgRules rules = kCommandArgRules)
      : command_(command), body_(body), raw_payload_(raw_payload), rules_(rules) {}

  std::string_view command() const { return command_; }

  // text: a JSON string.
  std::string text(std::string_view key) const;
  // text or null: a JSON string; null or a missing key give no value.
  std::optional<std::string> text_or_null(std::string_view key) const;
  // bool: true or false.
  bool boolean(std::string_view key) const;
  // bool, `fallback` when missing or null.
  bool boolean_or(std::string_view key, bool fallback) const;
  // u8: a JSON integer 0 to 255.
  std::uint8_t u8(std::string_view key) const;
  std::optional<std::uint8_t> u8_or_null(std::string_view key) const;
  // number: any JSON number, narrowed to a 32-bit float.
  float number(std::string_view key) const;
  // u32 or null: a JSON integer 0 to 4294967295; null or a missing key give no value.
  std::optional<std::uint32_t> u32_or_null(std::string_view key) const;
  // u64 or null: a JSON integer 0 or above; null or a missing key give no value.
  std::optional<std::uint64_t> u64_or_null(std::string_view key) const;

  // bytes: standard Base64 text (padding optional) or a list of numbers 0 to 255.
  std::vector<std::uint8_t> bytes(std::string_view key) const;

  // Building blocks for further argument types with the same texts:
  // the value under a required key (throws for a missing key or a byte payload),
  const nlohmann::json& required(std::string_view key) const;
  // the value under an optional key, nullptr when missing or null (throws for a byte payload),
  const nlohmann::json* optional(std::string_view key) const;
  // and the errors.
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void invalid(std::string_view key, std::string_view description) const;
  [[noreturn]] void invalid_type(std::string_view key, const nlohmann::json& got, std::string_view expected) const;
  [[noreturn]] void invalid_value(std::string_view key, const nlohmann::json& got, std::string_view expected) const;

  // The managed value of type T; `field` is the handler's name for it.
  template <class T>
  std::shared_ptr<T> state(const shell::AppHandle& app, std::string_view field) const {
    auto value = app.state<T>();
    if (!value) throw CommandError(state_not_managed_error(field, command_));
    return value;
  }

 private:
  const nlohmann::json* lookup(std::string_view key) const;
  template <class U>
  U read_unsigned(std::string_view key, const nlohmann::json& v, std::string_view expected) const;

  std::string_view command_;
  const nlohmann::json& body_;
  bool raw_payload_;
  ArgRules rules_;
};

}  // namespace keyloft
