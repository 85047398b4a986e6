#pragma once
// Platform and device queries of a desktop Linux x86-64 build, the
// process-wide cancel request of the update download, and their command rows.

#include <array>
#include <atomic>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft {

// Set by cancel_download_pending_update; the update download clears it when
// it starts and reads it while it runs. Sequentially consistent, false at
// process start.
extern std::atomic<bool> update_download_cancel_flag;

// What this build can do, as the pages read it at start-up: ten members in a
// fixed order, the same on every call.
nlohmann::ordered_json platform_capabilities();

// {osVersion, installer}: both empty texts on this platform.
nlohmann::ordered_json device_diagnostics();

// There is no system bar on a desktop: does nothing.
void set_system_bar_appearance(bool light, std::string_view theme);

// Installing a package file is not supported here: always the error
// "unsupported"; the file is not touched.
Result<void> install_apk(std::string_view path);

// Asks the running update download to stop (stores true into the flag).
void cancel_download_pending_update();

// The five commands (rows in platform::kCommands).
namespace commands {
// No arguments (any body, a byte payload included, is ignored).
shell::Answer platform_capabilities(const CommandArgs& args, shell::AppHandle& app);
shell::Answer device_diagnostics(const CommandArgs& args, shell::AppHandle& app);
shell::Answer cancel_download_pending_update(const CommandArgs& args, shell::AppHandle& app);
// `light`: bool, then `theme`: text; answers null.
shell::Answer set_system_bar_appearance(const CommandArgs& args, shell::AppHandle& app);
// `path`: text; answers the error "unsupported".
shell::Answer install_apk(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

namespace platform {

inline constexpr std::array kCommands{
    answered_in_place("install_apk", commands::install_apk, "allow-apk-install"),
    answered_in_place("platform_capabilities", commands::platform_capabilities, "allow-platform"),
    answered_in_place("cancel_download_pending_update", commands::cancel_download_pending_update,
                      "allow-update-download"),
    on_main_thread("device_diagnostics", commands::device_diagnostics, "allow-system-ui"),
    on_main_thread("set_system_bar_appearance", commands::set_system_bar_appearance, "allow-system-ui"),
};

}  // namespace platform

}  // namespace keyloft
