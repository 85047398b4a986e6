/*
 * Tests the platform functions directly, without command rows. They check the exact capability
 * dump and its member order, the same result on repeated calls, two empty diagnostics strings, and
 * install_apk failing with "unsupported" even for an empty path.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"

TEST(PlatformCapabilities, MembersInOrder) {
  EXPECT_EQ(
      keyloft::platform_capabilities().dump(),
      R"({"nativeAudio":true,"usbMidi":true,"youtubeMidi":true,"localAmt":true,"apkInstall":false,)"
      R"("audioOutputDeviceSelect":true,"uiPlatform":"desktop","installSource":"site","os":"linux","arch":"x86_64"})");
}

TEST(PlatformCapabilities, SameOnEveryCall) {
  EXPECT_EQ(keyloft::platform_capabilities().dump(), keyloft::platform_capabilities().dump());
}

TEST(DeviceDiagnostics, TwoEmptyTextsInOrder) {
  auto diag = keyloft::device_diagnostics();
  EXPECT_EQ(diag.dump(), R"({"osVersion":"","installer":""})");
  EXPECT_TRUE(diag["osVersion"].is_string());
  EXPECT_TRUE(diag["installer"].is_string());
}

TEST(InstallApk, AlwaysUnsupported) {
  auto r = keyloft::install_apk("/tmp/some.apk");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unsupported");
  EXPECT_EQ(keyloft::install_apk("").error(), "unsupported");
}
