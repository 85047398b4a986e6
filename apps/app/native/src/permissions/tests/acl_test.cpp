/*
 * Tests for the permission tables and path scopes. The scope-numbering test reads the constant
 * tables as the grant resolves them. The ScopeTest fixture builds a private home, cache and
 * outside folder for each test and points HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME at them. Scope
 * variables are resolved from the environment on every call, so each test sees its own folders
 * even though the tables are resolved only once per process. The cases cover variable lookup, each
 * command's scope, the two refusal texts, lexical "..", and symbolic links inside, outside,
 * dangling and looping.
 */
#include "permissions/acl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "lib/testing/scoped_env.hpp"

namespace fs = std::filesystem;
using keyloft::acl::check_path;

namespace {

TEST(AclGrant, ScopesAreNumberedInGrantOrder) {
  using keyloft::acl::scope_of;
  EXPECT_EQ(scope_of("plugin:fs|write_file"), 1u);
  EXPECT_EQ(scope_of("plugin:fs|open"), 1u);
  EXPECT_EQ(scope_of("plugin:fs|write"), 1u);
  EXPECT_EQ(scope_of("plugin:fs|mkdir"), 2u);
  EXPECT_EQ(scope_of("plugin:fs|remove"), 3u);
  EXPECT_EQ(scope_of("plugin:opener|open_path"), 4u);
  EXPECT_EQ(scope_of("audio_ensure"), std::nullopt);
  EXPECT_EQ(scope_of("plugin:path|join"), std::nullopt);
  const auto& scopes = keyloft::acl::tables().main.scopes;
  ASSERT_EQ(scopes.size(), 4u);
  EXPECT_EQ(scopes.at(1).allow.size(), 6u);
  EXPECT_EQ(scopes.at(3).allow, scopes.at(4).allow);
}

// A temporary HOME and cache with the user folders configured.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests apart; remove_all
    // clears leftovers from an aborted run.
    root_ = fs::temp_directory_path() / ("kl-acl-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    home_ = root_ / "home";
    cache_ = root_ / "cache";
    outside_ = root_ / "outside";
    // home2 sits beside home for the prefix case. .config holds the user-dirs file read by the
    // DOWNLOAD, DOCUMENTS and DESKTOP lookups.
    for (auto d : {home_ / "Documents" / "songs", home_ / "Downloads", home_ / "Desktop", home_ / ".config",
                   cache_ / "com.keyloft.app" / "updates", outside_, root_ / "home2"})
      fs::create_directories(d);
    // The desktop entry is absolute and outside home, so DESKTOP is shown not to depend on HOME.
    std::ofstream(home_ / ".config" / "user-dirs.dirs")
        << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        << "XDG_DESKTOP_DIR=\"" << (root_ / "desk").string() << "\"\n";
    fs::create_directories(root_ / "desk");
    env_.set("HOME", home_);
    env_.set("XDG_CACHE_HOME", cache_);
    env_.set("XDG_CONFIG_HOME", home_ / ".config");
  }
  void TearDown() override {
    env_.restore();
    fs::remove_all(root_);
  }
  fs::path updates() const { return cache_ / "com.keyloft.app" / "updates"; }

  fs::path root_, home_, cache_, outside_;
  keyloft::testing::ScopedEnv env_;
};

TEST_F(ScopeTest, VariablesFollowTheEnvironment) {
  EXPECT_EQ(keyloft::acl::scope_variable("HOME"), home_);
  EXPECT_EQ(keyloft::acl::scope_variable("DOCUMENT"), home_ / "Documents");
  EXPECT_EQ(keyloft::acl::scope_variable("DESKTOP"), root_ / "desk");
  // The cache variable is XDG_CACHE_HOME joined with "com.keyloft.app". The relative value set
  // next is expected to be ignored in favour of ~/.cache.
  EXPECT_EQ(keyloft::acl::scope_variable("APPCACHE"), cache_ / "com.keyloft.app");
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(keyloft::acl::scope_variable("APPCACHE"), home_ / ".cache" / "com.keyloft.app");
}

TEST_F(ScopeTest, WriteFileScope) {
  const std::string key = "plugin:fs|write_file";
  struct Case {
    fs::path path;
    bool allowed;
  };
  // Expectations worth noting: updates() itself passes through the separate "$APPCACHE/updates"
  // pattern, while home_ fails because a trailing "**" needs a component. .bashrc and .config fail
  // because wildcards skip hidden names. updates2 and home2 fail because components compare whole.
  // The ".." paths are resolved before matching and land outside, and a relative path is always
  // refused. new-folder need not exist.
  const Case cases[] = {
      {home_ / "song.mid", true},
      {home_ / "Documents" / "songs" / "a.mid", true},
      {home_ / "Documents" / "new-folder" / "a.mid", true},
      {root_ / "desk" / "a.mid", true},  // desktop folder outside home
      {updates() / "keyloft-0.9.0.AppImage", true},
      {updates(), true},
      {home_, false},  // "X/**" is below X, not X
      {home_ / ".bashrc", false},
      {home_ / ".config" / "autostart" / "x.desktop", false},
      {cache_ / "com.keyloft.app" / "midi-saved" / "x.mid", false},
      {cache_ / "com.keyloft.app" / "updates2" / "x", false},
      {root_ / "home2" / "x.mid", false},  // prefix trick: $HOME2 is not $HOME
      {outside_ / "x.mid", false},
      {"/etc/passwd", false},
      {updates() / ".." / ".." / "x", false},
      {home_ / "Documents" / ".." / ".." / "outside" / "x.mid", false},
      {"relative/x.mid", false},
  };
  for (const auto& c : cases) {
    auto refusal = check_path(key, c.path);
    if (c.allowed)
      EXPECT_EQ(refusal, std::nullopt) << c.path;
    else
      EXPECT_EQ(refusal, "forbidden path: " + c.path.string()) << c.path;
  }
}

TEST_F(ScopeTest, MkdirRemoveAndOpenScopes) {
  const fs::path app = cache_ / "com.keyloft.app";
  EXPECT_EQ(check_path("plugin:fs|mkdir", app), std::nullopt);
  EXPECT_EQ(check_path("plugin:fs|mkdir", updates()), std::nullopt);
  EXPECT_EQ(check_path("plugin:fs|mkdir", updates() / "a" / "b"), std::nullopt);
  // Only "$APPCACHE" itself and the updates tree are allowed, so a sibling under the app folder is
  // refused.
  EXPECT_EQ(check_path("plugin:fs|mkdir", app / "other"), "forbidden path: " + (app / "other").string());
  EXPECT_EQ(check_path("plugin:fs|mkdir", home_ / "x"), "forbidden path: " + (home_ / "x").string());

  EXPECT_EQ(check_path("plugin:fs|remove", updates() / "f.bin"), std::nullopt);
  // The remove scope has only a trailing "**", so the updates folder itself is refused.
  EXPECT_EQ(check_path("plugin:fs|remove", updates()), "forbidden path: " + updates().string());
  EXPECT_EQ(check_path("plugin:fs|remove", home_ / "song.mid"), "forbidden path: " + (home_ / "song.mid").string());

  EXPECT_EQ(check_path("plugin:opener|open_path", updates() / "f.bin"), std::nullopt);
  // Check by id 4 uses the opener text because open_path carries scope 4. Id 3 has the same
  // patterns but belongs to fs|remove, so it uses the fs text.
  EXPECT_EQ(check_path(4, updates() / "f.bin"), std::nullopt);
  EXPECT_EQ(check_path("plugin:opener|open_path", home_ / "song.mid"),
            "Not allowed to open path " + (home_ / "song.mid").string());
  EXPECT_EQ(check_path(4, "/usr/bin/xterm"), "Not allowed to open path /usr/bin/xterm");
  EXPECT_EQ(check_path(3, "/usr/bin/xterm"), "forbidden path: /usr/bin/xterm");
  // A key without a scope grants no path at all.
  EXPECT_EQ(check_path("plugin:path|join", updates() / "f"), "forbidden path: " + (updates() / "f").string());
}

TEST_F(ScopeTest, SymbolicLinksAreFollowedBeforeMatching) {
  // A link inside the scope that leads out of it.
  fs::create_directory_symlink(outside_, updates() / "escape");
  // updates/escape/x resolves to outside/x before matching.
  EXPECT_NE(check_path("plugin:fs|remove", updates() / "escape" / "x"), std::nullopt);
  // "link/.." is the link target's parent, not the link's folder.
  fs::create_directories(outside_ / "deep");
  fs::create_directory_symlink(outside_ / "deep", home_ / "Documents" / "deep-link");
  // After following deep-link, ".." leaves outside/deep for outside, so the path resolves to
  // outside/x.mid.
  EXPECT_NE(check_path("plugin:fs|write_file", home_ / "Documents" / "deep-link" / ".." / "x.mid"), std::nullopt);
  // A dangling link: writing through it would create its target.
  fs::create_symlink(outside_ / "made-by-link.mid", home_ / "dangling.mid");
  EXPECT_EQ(check_path("plugin:fs|write_file", home_ / "dangling.mid"),
            "forbidden path: " + (home_ / "dangling.mid").string());
  // A link loop is refused, not followed for ever.
  fs::create_symlink(home_ / "loop-b", home_ / "loop-a");
  fs::create_symlink(home_ / "loop-a", home_ / "loop-b");
  // Each link in the loop is counted; past 40, normalisation fails and the path is refused.
  EXPECT_NE(check_path("plugin:fs|write_file", home_ / "loop-a"), std::nullopt);
  // A link that stays inside the scope is fine.
  fs::create_directory_symlink(home_ / "Downloads", home_ / "Documents" / "dl");
  // dl resolves to home/Downloads/x.mid, which is still below $HOME.
  EXPECT_EQ(check_path("plugin:fs|write_file", home_ / "Documents" / "dl" / "x.mid"), std::nullopt);
}

TEST_F(ScopeTest, HomeBehindALinkStillMatches) {
  // The home folder itself reached through a link: both sides are resolved.
  fs::create_directory_symlink(home_, root_ / "home-link");
  ::setenv("HOME", (root_ / "home-link").c_str(), 1);
  // The variable's folder is normalised too, so the linked and the real spelling both resolve to
  // home_.
  EXPECT_EQ(check_path("plugin:fs|write_file", root_ / "home-link" / "a.mid"), std::nullopt);
  EXPECT_EQ(check_path("plugin:fs|write_file", home_ / "a.mid"), std::nullopt);
}

}  // namespace
