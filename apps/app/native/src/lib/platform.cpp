/*
 * Fixed answers for a desktop Linux x86-64 build: capability and diagnostic objects built anew on
 * each call, a system-bar call that does nothing, a package install that always fails, and the
 * shared flag the update download reads.
 */
#include "lib/platform.hpp"

namespace keyloft {

std::atomic<bool> update_download_cancel_flag{false};

nlohmann::ordered_json platform_capabilities() {
  // ordered_json keeps insertion order, so the members reach callers in the order they are set
  // below.
  nlohmann::ordered_json caps;
  caps["nativeAudio"] = true;
  caps["usbMidi"] = true;
  caps["youtubeMidi"] = true;
  caps["localAmt"] = true;
  caps["apkInstall"] = false;
  caps["audioOutputDeviceSelect"] = true;
  caps["uiPlatform"] = "desktop";
  caps["installSource"] = "site";
  caps["os"] = "linux";
  caps["arch"] = "x86_64";
  return caps;
}

nlohmann::ordered_json device_diagnostics() {
  nlohmann::ordered_json diag;
  diag["osVersion"] = "";
  diag["installer"] = "";
  return diag;
}

void set_system_bar_appearance(bool, std::string_view) {}

Result<void> install_apk(std::string_view) { return Err{"unsupported"}; }

// This only sets the flag; the update download clears it itself when it starts.
void cancel_download_pending_update() { update_download_cancel_flag.store(true, std::memory_order_seq_cst); }

}  // namespace keyloft
