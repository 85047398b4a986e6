#pragma once
// Argument reading shared by the plug-ins: a missing or ill-typed argument
// throws ArgError with the bridge's own texts, which the router wrapper turns
// into the call's error answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/invoke.hpp"

namespace keyloft::plugins::detail {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "command {cmd} missing required key {key}"
[[noreturn]] void missing(const shell::Invocation& call, std::string_view key);
// "invalid args `{key}` for command `{cmd}`: {why}"
[[noreturn]] void invalid(const shell::Invocation& call, std::string_view key, std::string_view why);

// The value under `key`, looked up at the top level and then inside an
// "options" object; null counts as absent.
const nlohmann::json* find(const shell::Invocation& call, std::string_view key);

std::string required_string(const shell::Invocation& call, std::string_view key);
std::optional<std::string> optional_string(const shell::Invocation& call, std::string_view key);
bool optional_bool(const shell::Invocation& call, std::string_view key, bool fallback);

// A header of the call (names lower-case), when the bridge carries headers.
template <class Call>
std::optional<std::string> header(const Call& call, const std::string& name) {
  if constexpr (requires { call.headers.find(name); }) {
    if (auto it = call.headers.find(name); it != call.headers.end()) return it->second;
  }
  return std::nullopt;
}

// Bytes given as standard Base64 text or as a list of numbers 0..255.
std::vector<std::uint8_t> required_bytes(const shell::Invocation& call, std::string_view key);

// Standard Base64 (padding optional); nullopt on a bad character.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
// "%41" -> "A"; nullopt on a broken escape.
std::optional<std::string> percent_decode(std::string_view text);

// A named base folder: "appCache", "home", "download", "document", "desktop".
std::optional<std::filesystem::path> base_directory(std::string_view name);

// The absolute path a call names: `path` joined onto `baseDir` when given.
// A relative path without a base stays relative (and so fails every scope).
std::filesystem::path target_path(const shell::Invocation& call);

// Wraps a router body: ArgError becomes the call's error answer.
template <class F>
bool guarded(shell::Invocation& call, shell::Responder& responder, F&& body) {
  try {
    return body();
  } catch (const ArgError& e) {
    responder.reject(e.what());
    return true;
  }
  (void)call;
}

}  // namespace keyloft::plugins::detail
