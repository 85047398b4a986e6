#pragma once
// Platform and device queries of a desktop Linux x86-64 build and their
// command rows.

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft {

// What this build can do, as the pages read it at start-up: ten members in a
// fixed order, the same on every call.
nlohmann::ordered_json platform_capabilities();

// {osVersion, installer}: both empty texts on this platform.
nlohmann::ordered_json device_diagnostics();

// There is no system bar on a desktop: does nothing.
void set_system_bar_appearance(bool light, std::string_view theme);

// The platform commands' error text.
namespace platform_errors {
inline constexpr std::string_view kUnsupported = "unsupported";
}

// Installing a package file is not supported here: always the error
// kUnsupported; the file is not touched.
Result<void> install_apk(std::string_view path);

// The four commands (rows in platform::kCommands).
namespace commands {
// No arguments (any body, a byte payload included, is ignored).
shell::Answer platform_capabilities(const CommandArgs& args, shell::AppHandle& app);
shell::Answer device_diagnostics(const CommandArgs& args, shell::AppHandle& app);
// `light`: bool, then `theme`: text; answers null.
shell::Answer set_system_bar_appearance(const CommandArgs& args, shell::AppHandle& app);
// `path`: text; answers the error "unsupported".
shell::Answer install_apk(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

namespace platform {

inline constexpr std::array kCommands{
    answered_in_place("install_apk", commands::install_apk, "allow-apk-install"),
    answered_in_place("platform_capabilities", commands::platform_capabilities, "allow-platform"),
    on_main_thread("device_diagnostics", commands::device_diagnostics, "allow-system-ui"),
    on_main_thread("set_system_bar_appearance", commands::set_system_bar_appearance, "allow-system-ui"),
};

}  // namespace platform

}  // namespace keyloft
