#pragma once
// Platform and device queries of a desktop Linux x86-64 build, and the
// process-wide cancel request of the update download.

#include <atomic>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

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

}  // namespace keyloft
