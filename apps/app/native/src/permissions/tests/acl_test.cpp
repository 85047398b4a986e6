#include "permissions/acl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "lib/testing/scoped_env.hpp"

namespace fs = std::filesystem;
using keyloft::acl::check_command;
using keyloft::acl::check_path;

namespace {

std::string group_of(const std::string& key) {
  if (!key.starts_with("plugin:")) return "program";
  return key.substr(7, key.find('|') - 7);
}

TEST(AclGrant, HoldsExactly154KeysByGroup) {
  const auto& cap = keyloft::acl::tables().main;
  std::map<std::string, int> counts;
  for (const auto& [key, grants] : cap.allowed) {
    ++counts[group_of(key)];
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
    EXPECT_EQ(grants[0].origin, keyloft::acl::Origin::Local) << key;
  }
  EXPECT_EQ(cap.allowed.size(), 154u);
  const std::map<std::string, int> expected = {
      {"program", 39}, {"wendle", 16}, {"window", 28}, {"menu", 22}, {"tray", 12},
      {"app", 8},      {"path", 8},    {"image", 5},   {"event", 4}, {"webview", 4},
      {"resources", 1}, {"dialog", 1}, {"fs", 5},      {"opener", 1}};
  EXPECT_EQ(counts, expected);
  EXPECT_TRUE(cap.denied.empty());

  std::vector<std::string> file_keys;
  for (const auto& [key, grants] : cap.allowed)
    if (key.starts_with("plugin:fs|") || key.starts_with("plugin:dialog|") || key.starts_with("plugin:opener|"))
      file_keys.push_back(key);
  EXPECT_EQ(file_keys, (std::vector<std::string>{"plugin:dialog|save", "plugin:fs|mkdir", "plugin:fs|open",
                                                 "plugin:fs|remove", "plugin:fs|write", "plugin:fs|write_file",
                                                 "plugin:opener|open_path"}));
}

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

TEST(AclManifests, ProgramManifestCoversEachCommandOnce) {
  const auto& app = keyloft::acl::tables().manifests.at("__app-acl__");
  EXPECT_EQ(app.permissions.size(), 12u);
  EXPECT_FALSE(app.default_group.has_value());
  std::map<std::string, int> seen;
  for (const auto& [id, p] : app.permissions) {
    EXPECT_TRUE(id.starts_with("allow-")) << id;
    for (const auto& c : p.allowed) ++seen[c];
  }
  EXPECT_EQ(seen.size(), 39u);
  for (const auto& [c, n] : seen) EXPECT_EQ(n, 1) << c;
  const auto& wendle = keyloft::acl::tables().manifests.at("wendle");
  EXPECT_EQ(wendle.permissions.size(), 32u);
  ASSERT_TRUE(wendle.default_group.has_value());
  EXPECT_EQ(wendle.default_group->members.size(), 16u);
  EXPECT_EQ(wendle.default_group->members.front(), "allow-scan");
  EXPECT_EQ(wendle.permissions.at("deny-send-string").denied, std::vector<std::string>{"send_string"});
}

TEST(AclCheck, GrantsAndRefusals) {
  struct Case {
    const char* window;
    const char* key;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "audio_ensure", true},
      {"main", "library_export_saved", true},
      {"main", "plugin:wendle|scan", true},
      {"main", "plugin:event|listen", true},
      {"main", "plugin:path|resolve_directory", true},
      {"main", "plugin:app|version", true},
      {"main", "plugin:resources|close", true},
      {"main", "plugin:dialog|save", true},
      {"main", "plugin:fs|write_file", true},
      {"main", "plugin:opener|open_path", true},
      // near misses and commands outside the grant
      {"main", "audio_ensur", false},
      {"main", "Audio_ensure", false},
      {"main", "AUDIO_ENSURE", false},
      {"main", "audio_ensure ", false},
      {"main", " audio_ensure", false},
      {"main", "audio_ensure\n", false},
      {"main", "", false},
      {"main", "plugin:app|exit", false},
      {"main", "plugin:App|version", false},
      {"main", "plugin:wendle|mtu", false},
      {"main", "plugin:wendle|set_android_mtu", false},
      {"main", "plugin:wendle|set_write_behavior", false},
      {"main", "plugin:dialog|open", false},
      {"main", "plugin:dialog|message", false},
      {"main", "plugin:dialog|confirm", false},
      {"main", "plugin:fs|read_file", false},
      {"main", "plugin:opener|open_url", false},
      {"main", "plugin:window|set_title", false},
      {"main", "plugin:window|close", false},
      {"main", "allow-audio", false},
      {"main", "plugin:|audio_ensure", false},
      // other windows
      {"other", "audio_ensure", false},
      {"Main", "audio_ensure", false},
      {"main2", "audio_ensure", false},
      {"", "audio_ensure", false},
  };
  for (const auto& c : cases) {
    auto refusal = check_command(c.window, c.key);
    if (c.allowed) {
      EXPECT_EQ(refusal, std::nullopt) << c.window << " / " << c.key;
    } else {
      EXPECT_EQ(refusal, "Command " + std::string(c.key) + " not allowed by ACL") << c.window << " / " << c.key;
    }
  }
}

TEST(AclCheck, RemoteOriginGetsNothing) {
  EXPECT_EQ(check_command("main", "audio_ensure", keyloft::acl::Origin::Remote),
            "Command audio_ensure not allowed by ACL");
  EXPECT_EQ(check_command("main", "plugin:app|version", keyloft::acl::Origin::Remote),
            "Command plugin:app|version not allowed by ACL");
}

// A temporary HOME and cache with the user folders configured.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kl-acl-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    home_ = root_ / "home";
    cache_ = root_ / "cache";
    outside_ = root_ / "outside";
    for (auto d : {home_ / "Documents" / "songs", home_ / "Downloads", home_ / "Desktop", home_ / ".config",
                   cache_ / "com.keyloft.app" / "updates", outside_, root_ / "home2"})
      fs::create_directories(d);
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
  EXPECT_EQ(check_path("plugin:fs|mkdir", app / "other"), "forbidden path: " + (app / "other").string());
  EXPECT_EQ(check_path("plugin:fs|mkdir", home_ / "x"), "forbidden path: " + (home_ / "x").string());

  EXPECT_EQ(check_path("plugin:fs|remove", updates() / "f.bin"), std::nullopt);
  EXPECT_EQ(check_path("plugin:fs|remove", updates()), "forbidden path: " + updates().string());
  EXPECT_EQ(check_path("plugin:fs|remove", home_ / "song.mid"), "forbidden path: " + (home_ / "song.mid").string());

  EXPECT_EQ(check_path("plugin:opener|open_path", updates() / "f.bin"), std::nullopt);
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
  EXPECT_NE(check_path("plugin:fs|remove", updates() / "escape" / "x"), std::nullopt);
  // "link/.." is the link target's parent, not the link's folder.
  fs::create_directories(outside_ / "deep");
  fs::create_directory_symlink(outside_ / "deep", home_ / "Documents" / "deep-link");
  EXPECT_NE(check_path("plugin:fs|write_file", home_ / "Documents" / "deep-link" / ".." / "x.mid"), std::nullopt);
  // A dangling link: writing through it would create its target.
  fs::create_symlink(outside_ / "made-by-link.mid", home_ / "dangling.mid");
  EXPECT_EQ(check_path("plugin:fs|write_file", home_ / "dangling.mid"),
            "forbidden path: " + (home_ / "dangling.mid").string());
  // A link loop is refused, not followed for ever.
  fs::create_symlink(home_ / "loop-b", home_ / "loop-a");
  fs::create_symlink(home_ / "loop-a", home_ / "loop-b");
  EXPECT_NE(check_path("plugin:fs|write_file", home_ / "loop-a"), std::nullopt);
  // A link that stays inside the scope is fine.
  fs::create_directory_symlink(home_ / "Downloads", home_ / "Documents" / "dl");
  EXPECT_EQ(check_path("plugin:fs|write_file", home_ / "Documents" / "dl" / "x.mid"), std::nullopt);
}

TEST_F(ScopeTest, HomeBehindALinkStillMatches) {
  // The home folder itself reached through a link: both sides are resolved.
  fs::create_directory_symlink(home_, root_ / "home-link");
  ::setenv("HOME", (root_ / "home-link").c_str(), 1);
  EXPECT_EQ(check_path("plugin:fs|write_file", root_ / "home-link" / "a.mid"), std::nullopt);
  EXPECT_EQ(check_path("plugin:fs|write_file", home_ / "a.mid"), std::nullopt);
}

}  // namespace
