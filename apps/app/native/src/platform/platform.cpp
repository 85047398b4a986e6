/*
 * Desktop Linux versions of the platform queries and actions: fixed JSON for capabilities and
 * diagnostics, a no-op system bar call, and a package install that always fails. Cancelling the
 * update download only stores true into the shared atomic flag. The commands namespace wraps each
 * call as a row handler: it reads arguments by key from CommandArgs, calls the plain function, and
 * turns the result into a shell::Answer.
 */
#include "platform/platform.hpp"

namespace keyloft {

// Starts false. This file only ever stores true into it.
std::atomic<bool> update_download_cancel_flag{false};

nlohmann::ordered_json platform_capabilities() {
  nlohmann::ordered_json caps;
  // ordered_json keeps insertion order, so the serialised member order is the order of these
  // assignments. The tests compare exact dumps against it.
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

void cancel_download_pending_update() { update_download_cancel_flag.store(true, std::memory_order_seq_cst); }

namespace commands {

shell::Answer platform_capabilities(const CommandArgs&, shell::AppHandle&) {
  return shell::Answer::success(keyloft::platform_capabilities());
}

shell::Answer device_diagnostics(const CommandArgs&, shell::AppHandle&) {
  return shell::Answer::success(keyloft::device_diagnostics());
}

shell::Answer cancel_download_pending_update(const CommandArgs&, shell::AppHandle&) {
  keyloft::cancel_download_pending_update();
  return shell::Answer::success(nullptr);
}

shell::Answer set_system_bar_appearance(const CommandArgs& args, shell::AppHandle&) {
  // `light` is read before `theme`. A body missing both therefore reports `light` first.
  bool light = args.boolean("light");
  std::string theme = args.text("theme");
  keyloft::set_system_bar_appearance(light, theme);
  return shell::Answer::success(nullptr);
}

shell::Answer install_apk(const CommandArgs& args, shell::AppHandle&) {
  std::string path = args.text("path");
  auto result = keyloft::install_apk(path);
  // A failed Result becomes a failed Answer carrying the same text, here "unsupported".
  return result ? shell::Answer::success(nullptr) : shell::Answer::failure(result.error());
}

}  // namespace commands

}  // namespace keyloft
