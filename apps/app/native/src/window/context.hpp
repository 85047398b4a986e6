#pragma once
// The constant data the shell is built from: configuration, package details,
// the default window icon, the asset table and the permission check.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keyloft/product.hpp"
#include "window/assets.hpp"
#include "shell/bridge.hpp"

namespace keyloft::shell {

// What the window is opened with (only what the window reads).
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Keyloft";
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool focus = true;
};

struct ShellConfig {
  std::string product_name{product::kName};
  std::string version{product::kVersion};
  std::string identifier{product::kIdentifier};
  std::vector<WindowConfig> windows{WindowConfig{}};
  std::optional<std::string> csp;  // none: no policy is added to the pages
  // A development build only: where the pages are loaded from instead of the
  // embedded assets ("http://127.0.0.1:1420/", the page development server).
  std::optional<std::string> dev_url;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string author;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
  int width = 0;
  int height = 0;
};

// The built-in 32x32 RGBA icon (linked in from the build).
WindowIcon default_window_icon();

struct GeneratedContext {
  ShellConfig config;
  PackageDetails package;
  WindowIcon icon;
  const AssetTable* assets = nullptr;
  AclCheck acl;
};

GeneratedContext create_generated_context(const AssetTable& assets, AclCheck acl);

}  // namespace keyloft::shell
