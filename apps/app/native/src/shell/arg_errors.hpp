#pragma once
// The bridge's argument error texts, shared by every command reader.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/page_json.hpp"

namespace keyloft::shell {

inline std::string missing_key_error(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

inline std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view description) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(description);
  return text;
}

// A call body that is not JSON, or nested deeper than pages may nest.
inline std::string args_not_json_error(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" arguments are not valid JSON");
  return text;
}

inline std::string too_deep_description() {
  return "nested deeper than " + std::to_string(kMaxPageJsonDepth) + " levels";
}

inline std::string args_too_deep_error(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" arguments are ").append(too_deep_description());
  return text;
}

// A required key that could not be read: missing when absent, invalid when
// present with a value of the wrong type or range.
inline std::string bad_key_error(std::string_view command, const nlohmann::json& args, const std::string& key,
                                 std::string_view expected) {
  if (!args.is_object() || !args.contains(key)) return missing_key_error(command, key);
  return invalid_args_error(command, key, "expected " + std::string(expected));
}

}  // namespace keyloft::shell
