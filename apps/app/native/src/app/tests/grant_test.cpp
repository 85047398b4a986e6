// The program's grant as the app installs it: the key set, the permission
// vocabulary made from the command rows (the program's and the Bluetooth LE
// plug-in's), and the consistency checks between the rows, the commands
// still to be built and the grant.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app/app_commands.hpp"
#include "ble-plugin/src/commands.hpp"
#include "permissions/acl.hpp"

using keyloft::acl::check_command;

namespace {

// A key without the "plugin:" prefix is the program's own command. Otherwise the group is the text
// between the seven-character prefix and the first '|', so "plugin:fs|open" gives "fs". A plug-in
// key with no '|' makes find return npos, and substr then takes the rest of the key.
std::string group_of(const std::string& key) {
  if (!key.starts_with("plugin:")) return "program";
  return key.substr(7, key.find('|') - 7);
}

class Grant : public ::testing::Test {
 protected:
  // SetUp runs before each test, so every test reads the tables as install_app_permissions leaves
  // them.
  void SetUp() override { keyloft::install_app_permissions(); }
};

}  // namespace

// Every key is granted once, to window "main" and local pages only; the
// areas written by hand hold their counts, the rows' parts are checked below.
TEST_F(Grant, EveryKeyIsGrantedOnceToTheMainWindow) {
  // The allowed map pairs each key with its list of grants. Each key must hold exactly one grant.
  const auto& cap = keyloft::acl::tables().main;
  std::map<std::string, int> counts;
  for (const auto& [key, grants] : cap.allowed) {
    ++counts[group_of(key)];
    // ASSERT ends this test when a key has no grant, so grants[0] below is never read from an
    // empty list.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
    EXPECT_EQ(grants[0].origin, keyloft::acl::Origin::Local) << key;
  }
  // The program's and the plug-in's counts follow their command rows, so they are left out here
  // and checked by the other tests.
  counts.erase("program");
  counts.erase("wendle");
  // The hand-written groups add up to 99 keys. Map equality also fails when a group is added or
  // dropped, not only when a count changes.
  const std::map<std::string, int> expected = {{"window", 28},   {"menu", 22},  {"tray", 12}, {"app", 8},
                                               {"path", 8},      {"image", 5},  {"event", 4}, {"webview", 4},
                                               {"resources", 1}, {"dialog", 1}, {"fs", 5},    {"opener", 1}};
  EXPECT_EQ(counts, expected);
  EXPECT_TRUE(cap.denied.empty());

  // The keys are taken in the order cap.allowed yields them, and the expected list is in sorted
  // order. Its five fs, one dialog and one opener keys match the counts above.
  std::vector<std::string> file_keys;
  for (const auto& [key, grants] : cap.allowed)
    if (key.starts_with("plugin:fs|") || key.starts_with("plugin:dialog|") || key.starts_with("plugin:opener|"))
      file_keys.push_back(key);
  EXPECT_EQ(file_keys,
            (std::vector<std::string>{"plugin:dialog|save", "plugin:fs|mkdir", "plugin:fs|open", "plugin:fs|remove",
                                      "plugin:fs|write", "plugin:fs|write_file", "plugin:opener|open_path"}));
}

TEST_F(Grant, ProgramManifestCoversEachCommandOnce) {
  // The program's manifest has no default group, so each of its commands is granted only through a
  // named allow- permission. The seen map counts how many permissions allow each command.
  const auto& app = keyloft::acl::tables().manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_group.has_value());
  std::map<std::string, int> seen;
  for (const auto& [id, p] : app.permissions) {
    EXPECT_TRUE(id.starts_with("allow-")) << id;
    EXPECT_FALSE(p.allowed.empty()) << id;
    for (const auto& c : p.allowed) ++seen[c];
  }
  std::map<std::string, int> rows;
  // Every name maps to 1. Equality with seen therefore requires each row and each command still to
  // be built to be allowed by exactly one permission, with no other name allowed. A name found in
  // both lists still maps to 1; the last test refuses that case.
  for (const auto& c : keyloft::app_commands()) rows[std::string(c.name)] = 1;
  for (const auto& c : keyloft::kCommandsToBuild) rows[std::string(c.name)] = 1;
  EXPECT_EQ(seen, rows) << "each row and each command to build once";
}

// The Bluetooth LE plug-in's manifest is made from its rows: a row with a
// permission has its allow-/deny- pair and is granted through the default
// group, a row without one is refused, and every permission names a row.
TEST_F(Grant, PluginPermissionsComeFromItsRows) {
  const auto& wendle = keyloft::acl::tables().manifests.at("wendle");
  // The default group is dereferenced on the next line, so a missing group stops the test here.
  ASSERT_TRUE(wendle.default_group.has_value());
  const auto& members = wendle.default_group->members;
  std::set<std::string> rows, with_permission;
  for (const auto& c : keyloft::ble::wendle_commands()) {
    const std::string name(c.name);
    rows.insert(name);
    const std::string key = "plugin:wendle|" + name;
    // Permission ids use hyphens where row names use underscores: a row "read_value" would be
    // granted through "allow-read-value".
    std::string kebab = name;
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    if (c.permission.empty()) {
      // A row without a permission is refused with the exact ACL text, and it gets no allow-
      // permission.
      EXPECT_EQ(check_command("main", key), "Command " + key + " not allowed by ACL");
      EXPECT_FALSE(wendle.permissions.contains("allow-" + kebab)) << name;
      continue;
    }
    with_permission.insert(name);
    // "default" is the only permission value a plug-in row may carry.
    EXPECT_EQ(c.permission, "default") << name;
    EXPECT_EQ(check_command("main", key), std::nullopt) << key;
    // at() throws when the permission is missing, and gtest reports the exception as a failure of
    // this test.
    EXPECT_EQ(wendle.permissions.at("allow-" + kebab).allowed, std::vector<std::string>{name});
    EXPECT_EQ(wendle.permissions.at("deny-" + kebab).denied, std::vector<std::string>{name});
    EXPECT_NE(std::find(members.begin(), members.end(), "allow-" + kebab), members.end()) << name;
  }
  // The counts match and every allow- id was found above. So the group holds nothing but those
  // ids, unless one of them repeats.
  EXPECT_EQ(members.size(), with_permission.size());
  // This gives one allow- and one deny- permission per granted row. The at() lookups above already
  // proved those pairs exist, so no other permission can exist.
  EXPECT_EQ(wendle.permissions.size(), 2 * with_permission.size());
  for (const auto& [id, p] : wendle.permissions)
    for (const auto& c : p.allowed.empty() ? p.denied : p.allowed) EXPECT_TRUE(rows.contains(c)) << id;
  std::set<std::string> granted;
  // The command name is the part after '|'. The main window's wendle keys must be exactly the rows
  // that carry a permission.
  for (const auto& [key, grants] : keyloft::acl::tables().main.allowed)
    if (group_of(key) == "wendle") granted.insert(key.substr(key.find('|') + 1));
  EXPECT_EQ(granted, with_permission);
}

// Keys and window names match exactly. A changed letter case, a space, a trailing newline, an
// empty string or a misplaced prefix is each refused.
TEST_F(Grant, GrantsAndRefusals) {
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
    // An empty result means the call is allowed. A refusal carries the key verbatim, for example
    // "Command audio_ensur not allowed by ACL".
    auto refusal = check_command(c.window, c.key);
    if (c.allowed) {
      EXPECT_EQ(refusal, std::nullopt) << c.window << " / " << c.key;
    } else {
      EXPECT_EQ(refusal, "Command " + std::string(c.key) + " not allowed by ACL") << c.window << " / " << c.key;
    }
  }
}

TEST_F(Grant, RemoteOriginGetsNothing) {
  // Every grant is for local pages only, so keys the main window may call are refused when the
  // origin is Remote.
  EXPECT_EQ(check_command("main", "audio_ensure", keyloft::acl::Origin::Remote),
            "Command audio_ensure not allowed by ACL");
  EXPECT_EQ(check_command("main", "plugin:app|version", keyloft::acl::Origin::Remote),
            "Command plugin:app|version not allowed by ACL");
}

// Every row is granted by its own permission; every granted program key has a
// row or stands in kCommandsToBuild, never both.
TEST_F(Grant, EveryRowIsGrantedAndEveryGrantedKeyHasARowOrIsToBeBuilt) {
  std::set<std::string> rows, to_build;
  for (const auto& c : keyloft::app_commands()) {
    rows.insert(std::string(c.name));
    // Each program row names a permission, and that permission's allowed list must contain the
    // row.
    EXPECT_FALSE(c.permission.empty()) << c.name;
    EXPECT_EQ(check_command("main", c.name), std::nullopt) << c.name;
    const auto& perms = keyloft::acl::tables().manifests.at("__app-acl__").permissions;
    // ASSERT stops the test before at() is used on a permission that is not in the manifest.
    ASSERT_TRUE(perms.contains(std::string(c.permission))) << c.name;
    const auto& allowed = perms.at(std::string(c.permission)).allowed;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), c.name), allowed.end()) << c.name;
  }
  for (const auto& c : keyloft::kCommandsToBuild) {
    // insert(...).second is false on a repeat, so a name listed twice is reported.
    EXPECT_TRUE(to_build.insert(std::string(c.name)).second) << c.name << " listed twice";
    EXPECT_FALSE(rows.contains(std::string(c.name))) << c.name << " has a row: drop it from kCommandsToBuild";
  }
  for (const auto& [key, grants] : keyloft::acl::tables().main.allowed) {
    if (group_of(key) != "program") continue;
    // A granted program key that is neither a row nor waiting to be built is reported.
    EXPECT_TRUE(rows.contains(key) || to_build.contains(key)) << key << " is granted but has no row";
  }
}
