#include "lib/platform.hpp"

namespace keyloft {

nlohmann::ordered_json platform_capabilities() {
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

}  // namespace keyloft
