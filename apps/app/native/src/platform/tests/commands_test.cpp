// The platform rows: answers, argument errors and the cancel flag, called
// through the module's own rows.

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include "test-support/commands.hpp"

using nlohmann::json;
namespace shell = keyloft::shell;

namespace {

// Wraps the module's own kCommands, so each test goes through the same rows and argument handling
// the app registers.
constexpr keyloft::CommandTable kRows{keyloft::platform::kCommands};

// With `raw` true the call carries a byte payload instead of the JSON body. Commands that need
// keys then fail, as the install_apk case shows.
shell::Answer call_app(std::string_view command, json args = json::object(), bool raw = false) {
  return keyloft::testing::call_in_place(kRows, command, std::move(args), raw);
}

}  // namespace

TEST(PlatformCommands, CapabilitiesAreTheSameForAnyBody) {
  auto first = call_app("platform_capabilities");
  ASSERT_TRUE(first.ok);
  // Member order matters: the pages see the object as serialised here.
  EXPECT_EQ(first.value.dump(), keyloft::platform_capabilities().dump());
  EXPECT_EQ(first.value["apkInstall"], false);
  // Repeated calls, an extra key, an array body and a byte payload all give the same dump, because
  // the command reads no arguments.
  EXPECT_EQ(call_app("platform_capabilities").value.dump(), first.value.dump());
  EXPECT_EQ(call_app("platform_capabilities", {{"x", 1}}).value.dump(), first.value.dump());
  EXPECT_EQ(call_app("platform_capabilities", json::array(), false).value.dump(), first.value.dump());
  EXPECT_EQ(call_app("platform_capabilities", json::object(), true).value.dump(), first.value.dump());
}

TEST(PlatformCommands, DeviceDiagnosticsAreTwoEmptyTexts) {
  auto a = call_app("device_diagnostics", json::object(), true);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"({"osVersion":"","installer":""})");
}

TEST(PlatformCommands, SetSystemBarAppearance) {
  EXPECT_EQ(call_app("set_system_bar_appearance", {{"light", false}, {"theme", "anything"}}).value, nullptr);
  // The unknown "extra" key (the lambda just yields 1) is ignored. Only the two named keys are
  // checked.
  auto a = call_app("set_system_bar_appearance", {{"light", true}, {"theme", "dark"}, {"extra", [] { return 1; }()}});
  EXPECT_TRUE(a.ok);
  // A string "true" is not coerced to a boolean. The error names the key, the command and the
  // received type.
  EXPECT_EQ(call_app("set_system_bar_appearance", {{"light", "true"}, {"theme", "dark"}}).error,
            "invalid args `light` for command `set_system_bar_appearance`: invalid type: string \"true\", expected a "
            "boolean");
  // Each required key is reported on its own when absent, whatever order the remaining keys arrive
  // in.
  EXPECT_EQ(call_app("set_system_bar_appearance", {{"theme", "dark"}}).error,
            "command set_system_bar_appearance missing required key light");
  EXPECT_EQ(call_app("set_system_bar_appearance", {{"light", true}}).error,
            "command set_system_bar_appearance missing required key theme");
  EXPECT_EQ(call_app("set_system_bar_appearance", {{"light", true}, {"theme", 1}}).error,
            "invalid args `theme` for command `set_system_bar_appearance`: invalid type: integer `1`, expected a "
            "string");
  // A byte payload has no keys, so the required `light` cannot be read and the call fails.
  EXPECT_FALSE(call_app("set_system_bar_appearance", json::object(), true).ok);
}

TEST(PlatformCommands, InstallApk) {
  auto a = call_app("install_apk", {{"path", "/tmp/x.apk"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "unsupported");
  EXPECT_EQ(call_app("install_apk", {{"path", ""}}).error, "unsupported");
  // A null value is a type error, not a missing key, and it is not read as an empty path.
  EXPECT_EQ(call_app("install_apk", {{"path", nullptr}}).error,
            "invalid args `path` for command `install_apk`: invalid type: null, expected a string");
  EXPECT_EQ(call_app("install_apk").error, "command install_apk missing required key path");
  // A byte payload yields an invalid-args error for `path`, which differs from the missing-key
  // error on the line above.
  EXPECT_EQ(call_app("install_apk", json::object(), true).error,
            "invalid args `path` for command `install_apk`: command install_apk expected a value for key path but "
            "the call carried a byte payload");
}
