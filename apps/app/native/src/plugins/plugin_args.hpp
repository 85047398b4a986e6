#pragma once
// What the plug-ins share beyond the argument reader (lib/args.hpp, read with
// kPluginArgRules): call headers, the named base folders and the target path
// of a file call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/args.hpp"

namespace keyloft::plugins::detail {

// A header of the call (names lower-case), when the bridge carries headers.
template <class Call>
std::optional<std::string> header(const Call& call, const std::string& name) {
  if constexpr (requires { call.headers.find(name); }) {
    if (auto it = call.headers.find(name); it != call.headers.end()) return it->second;
  }
  return std::nullopt;
}

// A named base folder: "appCache", "home", "download", "document", "desktop".
std::optional<std::filesystem::path> base_directory(std::string_view name);

// The absolute path a call names: `path` joined onto `baseDir` when given.
// A relative path without a base stays relative (and so fails every scope).
std::filesystem::path target_path(const CommandArgs& args);

}  // namespace keyloft::plugins::detail
