/*
 * Pins the exact JSON text of platform_capabilities(), so every key, its order and each value must
 * match the string shown.
 */
#include <gtest/gtest.h>

#include "lib/platform.hpp"

TEST(PlatformCapabilities, MembersInOrder) {
  EXPECT_EQ(keyloft::platform_capabilities().dump(),
            R"({"nativeAudio":true,"usbMidi":true,"youtubeMidi":true,"localAmt":true,"apkInstall":false,)"
            R"("audioOutputDeviceSelect":true,"uiPlatform":"desktop","installSource":"site","os":"linux","arch":"x86_64"})");
}
