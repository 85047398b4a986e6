/*
 * Checks the generated context built from the test asset table: the identifier, package name and
 * version, no CSP, and exactly one "main" window of 800 by 600 that opens index.html. It also
 * checks the default window icon's pixel layout and which version strings parse_semver accepts or
 * refuses.
 */
#include <gtest/gtest.h>

#include "window/context.hpp"

namespace keyloft::shell {
const AssetTable& test_assets();
}

namespace {

using keyloft::shell::parse_semver;

TEST(Context, BuiltFromFixedData) {
  const auto ctx = keyloft::shell::create_generated_context(keyloft::shell::test_assets(), nullptr);
  EXPECT_EQ(ctx.config.identifier, "com.keyloft.app");
  EXPECT_EQ(ctx.package.name, "Keyloft");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 8u);
  EXPECT_EQ(ctx.package.version.patch, 42u);
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_FALSE(ctx.config.csp.has_value());
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Keyloft");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
}

TEST(Context, DefaultWindowIconIsOpaque32x32Rgba) {
  const auto icon = keyloft::shell::default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  bool varied = false;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Every fourth byte, at offset 3, is alpha and must be 255; red must differ somewhere from the
    // first pixel's red.
    EXPECT_EQ(icon.rgba[i + 3], 255) << "pixel " << i / 4;
    varied = varied || icon.rgba[i] != icon.rgba[0];
  }
  EXPECT_TRUE(varied);  // a drawing, not a blank square
}

TEST(Context, SemanticVersionParsing) {
  auto v = parse_semver("1.20.300-rc.1+build.5");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  // Refused: too few or too many parts, a leading zero (08), letters, an empty pre-release or
  // build after its sign, a "v" prefix, and an empty part.
  for (const char* bad : {"", "0.8", "0.8.42.1", "0.08.42", "a.b.c", "0.8.42-", "0.8.42+", "v0.8.42", "0..42"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
