/*
 * Drives the fs, opener, app, path and dialog plug-ins through their routers in one process, with
 * a private home and cache from TempHome, and checks both the answers and what lands on disk. Each
 * call goes through keyloft::testing::call_plugin, which reports whether the router took the call
 * and what it answered, so tests tell unrouted commands from refusals. The write tests cover the
 * JSON and raw-body forms, scope refusals, links, one-time chosen-path grants and a rename race;
 * mkdir and remove tests cover scopes and links; a seeded random run checks that every routed call
 * is answered and nothing escapes the scopes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "permissions/acl.hpp"
#include "permissions/chosen_paths.hpp"
#include "plugins/plugins.hpp"
#include "test-support/commands.hpp"
#include "test-support/temp_home.hpp"

namespace fs = std::filesystem;
using keyloft::shell::Answer;
using keyloft::shell::AppHandle;
using keyloft::shell::Invocation;
using keyloft::shell::Plugin;
using keyloft::shell::Responder;
using nlohmann::json;

namespace {

// One call through a plug-in's router, its answer waited for (bounded).
using keyloft::testing::CallResult;
// raw, raw_payload and headers give the form write_file reads in its raw branch: bytes as the
// body, path and options as headers. Each call also checks that a router which declines a command
// has not answered it.
CallResult call(const Plugin& plugin, const std::string& command, json args, std::vector<std::uint8_t> raw = {},
                bool raw_payload = false, const std::map<std::string, std::string>& headers = {}) {
  auto result = keyloft::testing::call_plugin(plugin, command, std::move(args), {std::move(raw), raw_payload, headers});
  EXPECT_FALSE(result.unrouted_but_answered) << command;
  return result;
}

std::string error_of(const CallResult& r) { return r.error(); }

// Binary mode, so bytes such as 0 and 255 read back unchanged.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Documents holds the in-scope targets; outside is the folder no scope covers, which refusal
    // tests check stays untouched.
    for (auto d : {home_ / "Documents", root_ / "outside"}) fs::create_directories(d);
  }
  // The app's own folder under the cache; updates below it is where mkdir and remove may act.
  fs::path app_cache() const { return cache_ / "com.keyloft.app"; }

  keyloft::testing::TempHome temp_;
  fs::path root_ = temp_.root(), home_ = temp_.home(), cache_ = temp_.cache();
  Plugin fs_ = keyloft::plugins::make_fs_plugin();
};

TEST_F(PluginTest, WriteFileWritesBase64AndByteLists) {
  const fs::path a = home_ / "Documents" / "a.mid";
  auto r = call(fs_, "write_file", {{"path", a.string()}, {"contents", "TVRoZA=="}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_EQ(read_all(a), "MThd");

  // Replaces an existing file whole and leaves no temporary file behind.
  r = call(fs_, "write_file", {{"path", a.string()}, {"contents", json::array({0, 255, 65})}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_EQ(read_all(a), std::string("\0\xff"
                                     "A",
                                     3));
  // Exactly one entry in Documents: the replaced file, with no temporary file left from the atomic
  // write.
  EXPECT_EQ(std::distance(fs::directory_iterator(a.parent_path()), fs::directory_iterator()), 1);

  // Keeps the permission bits of the file it replaces; a name near the
  // length limit still works.
  fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write);
  r = call(fs_, "write_file", {{"path", a.string()}, {"contents", "QQ=="}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  // Masked with perms::all so only the nine rwx bits are compared.
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // ... but drops setuid, setgid and sticky.
  fs::permissions(a, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::set_uid |
                         fs::perms::set_gid | fs::perms::sticky_bit);
  // Guards the test: if the file system had refused setuid, the check below would pass without
  // proving anything.
  ASSERT_EQ(fs::status(a).permissions() & fs::perms::set_uid, fs::perms::set_uid);
  r = call(fs_, "write_file", {{"path", a.string()}, {"contents", "QQ=="}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  // perms::mask also covers setuid, setgid and sticky, so this shows those were cleared while the
  // rwx bits were kept.
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::mask,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // 250 characters plus ".mid" make a 254-character name, one below the 255-byte name limit of
  // common Linux file systems.
  const fs::path long_name = home_ / "Documents" / (std::string(250, 'n') + ".mid");
  r = call(fs_, "write_file", {{"path", long_name.string()}, {"contents", "QQ=="}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_EQ(read_all(long_name), "A");
  fs::remove(long_name);

  // Bytes as the body with the path URI-encoded in a header.
  const fs::path b = home_ / "Documents" / "b c.mid";
  // The empty JSON args leave the header as the only source of the path; each %2F decodes to a
  // slash and %20 to the space, spelling the absolute path of Documents/b c.mid.
  r = call(fs_, "write_file", json::object(), {'x', 'y'}, true,
           {{"path", "%2F" + (home_ / "Documents").string().substr(1) + "%2Fb%20c.mid"}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_EQ(read_all(b), "xy");
  // ... and relative to a base folder given in the options header.
  r = call(fs_, "write_file", json::object(), {'z'}, true,
           {{"path", "Documents%2Fc.mid"}, {"options", R"({"baseDir":"home"})"}});
  // The decoded relative path Documents/c.mid is joined onto the home base named in the options
  // header.
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_EQ(read_all(home_ / "Documents" / "c.mid"), "z");
  // An absolute header path outside every scope is refused, and b, written earlier, is left as it
  // was.
  r = call(fs_, "write_file", json::object(), {'z'}, true, {{"path", "%2Fetc%2Fx"}});
  EXPECT_EQ(error_of(r), "forbidden path: /etc/x");
  EXPECT_EQ(read_all(b), "xy");
}

TEST_F(PluginTest, WriteFileRefusalsAndArgumentErrors) {
  struct Case {
    json args;
    std::string error;
  };
  const std::string outside = (root_ / "outside" / "x.mid").string();
  // Lexically under home, but .. climbs out to the outside folder: the scope check must not accept
  // it by prefix.
  const std::string sneaky = (home_ / ".." / "outside" / "x.mid").string();
  // Inside the app's cache folder, but not in a folder the write scope covers.
  const std::string cache_other = (app_cache() / "midi-saved" / "x.mid").string();
  // A relative path without baseDir stays relative and matches no scope. The case with a path
  // outside but no contents answers the missing key, not a refusal, so arguments are read before
  // the scope is checked.
  const Case cases[] = {
      {{{"path", outside}, {"contents", ""}}, "forbidden path: " + outside},
      {{{"path", sneaky}, {"contents", ""}}, "forbidden path: " + sneaky},
      {{{"path", cache_other}, {"contents", ""}}, "forbidden path: " + cache_other},
      {{{"path", "relative.mid"}, {"contents", ""}}, "forbidden path: relative.mid"},
      {{{"contents", ""}}, "command write_file missing required key path"},
      {{{"path", outside}}, "command write_file missing required key contents"},
      {{{"path", 5}, {"contents", ""}},
       "invalid args `path` for command `write_file`: invalid type: integer `5`, expected a string"},
      {{{"path", outside}, {"contents", "@@@"}}, "invalid args `contents` for command `write_file`: not valid Base64"},
      {{{"path", outside}, {"contents", {{"a", 1}}}},
       "invalid args `contents` for command `write_file`: invalid type: map, expected Base64 text or a list of bytes"},
      {{{"path", outside}, {"contents", ""}, {"baseDir", true}},
       "invalid args `baseDir` for command `write_file`: invalid type: boolean `true`, expected a string"},
      {{{"path", outside}, {"contents", json::array({-1})}},
       "invalid args `contents` for command `write_file`: expected a list of numbers from 0 to 255"},
      {{{"path", outside}, {"contents", json::array({1, 256})}},
       "invalid args `contents` for command `write_file`: expected a list of numbers from 0 to 255"},
      {{{"path", "x"}, {"baseDir", "root"}, {"contents", ""}},
       "invalid args `baseDir` for command `write_file`: unknown base directory \"root\""},
  };
  for (const auto& c : cases) {
    auto r = call(fs_, "write_file", c.args);
    // Every case is routed: refusals and argument errors are answers, not unrouted calls.
    ASSERT_TRUE(r.routed);
    EXPECT_EQ(error_of(r), c.error) << c.args.dump();
  }
  // No case, not even those with valid contents, wrote the outside file.
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.mid"));
}

// The options header is page text: a deeply nested object in it must be
// answered with the argument error, not copied recursively until the stack
// runs out.
TEST_F(PluginTest, WriteFileWithDeeplyNestedOptionsHeaderIsAnswered) {
  // Each level adds five characters of opening plus one closing brace, so 6 × kDepth + 1 for the
  // final 1 is the exact length reserved.
  constexpr std::size_t kDepth = 1'000'000;
  std::string options;
  options.reserve(kDepth * 6 + 1);
  for (std::size_t i = 0; i < kDepth; ++i) options += "{\"a\":";
  options += '1';
  options.append(kDepth, '}');
  // The path header is out of scope, but write_file parses the options before any scope check, so
  // the nesting error is what answers.
  auto r = call(fs_, "write_file", json::object(), {'z'}, true, {{"path", "%2Fetc%2Fx"}, {"options", options}});
  ASSERT_TRUE(r.routed);
  EXPECT_EQ(error_of(r), "invalid args `options` for command `write_file`: nested deeper than 256 levels");
}

TEST_F(PluginTest, WriteFileThroughALinkOutOfScopeIsRefused) {
  // A dangling link inside Documents pointing outside: the write must be refused, not follow it
  // and create the target.
  fs::create_symlink(root_ / "outside" / "target.mid", home_ / "Documents" / "link.mid");
  auto r = call(fs_, "write_file", {{"path", (home_ / "Documents" / "link.mid").string()}, {"contents", "QQ=="}});
  EXPECT_EQ(error_of(r), "forbidden path: " + (home_ / "Documents" / "link.mid").string());
  EXPECT_FALSE(fs::exists(root_ / "outside" / "target.mid"));
}

TEST_F(PluginTest, APathChosenInTheSaveDialogIsWritableOnce) {
  const fs::path chosen = root_ / "outside" / "song.mid";
  const fs::path other = root_ / "outside" / "other.mid";
  // Granted to page 0, the page of calls made here without extras.
  keyloft::acl::grant_chosen_path(0, chosen);
  auto write = [&](const fs::path& p) {
    return call(fs_, "write_file", {{"path", p.string()}, {"contents", "TVRoZA=="}});
  };

  // Only that one path, and only for a write.
  EXPECT_EQ(error_of(write(other)), "forbidden path: " + other.string());
  // remove does not use the grant: the chosen path, outside every scope, is still refused.
  EXPECT_EQ(error_of(call(fs_, "remove", {{"path", chosen.string()}})), "forbidden path: " + chosen.string());
  // The spelling differs from the granted path by a . component, yet the grant still matches it.
  auto r = write(root_ / "outside" / "." / "song.mid");
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(read_all(chosen), "MThd");
  // The grant is used up.
  EXPECT_EQ(error_of(write(chosen)), "forbidden path: " + chosen.string());
  EXPECT_FALSE(fs::exists(other));

  // It belongs to the page that asked: the page after a reload has none.
  keyloft::acl::grant_chosen_path(1, other);
  auto from_page = [&](std::uint64_t page) {
    keyloft::testing::CallExtras extras;
    extras.page_id = page;
    return keyloft::testing::call_plugin(fs_, "write_file", {{"path", other.string()}, {"contents", "QQ=="}}, extras);
  };
  // Page 2 holds no grant for other; the refusal leaves page 1's grant in place, as the next write
  // shows.
  EXPECT_EQ(from_page(2).error(), "forbidden path: " + other.string());
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(from_page(1).ok());
}

TEST_F(PluginTest, AChosenPathGrantIsUsedUpInScopeAndFollowsTheFolderAsItIsAtTheWrite) {
  // A write inside the scope takes the grant too: none is left to be used later.
  const fs::path inside = home_ / "Documents" / "a.mid";
  keyloft::acl::grant_chosen_path(0, inside);
  ASSERT_TRUE(call(fs_, "write_file", {{"path", inside.string()}, {"contents", "QQ=="}}).ok());
  // Asked through the permission layer directly; had a grant been left, this call would itself
  // have taken it.
  EXPECT_FALSE(keyloft::acl::take_chosen_path(0, inside));

  // The folder chosen turns into a link elsewhere before the write: refused.
  fs::create_directories(root_ / "stick");
  fs::create_directories(root_ / "elsewhere");
  const fs::path chosen = root_ / "stick" / "song.mid";
  keyloft::acl::grant_chosen_path(0, chosen);
  fs::remove(root_ / "stick");
  // The chosen folder becomes a link to elsewhere after the grant, so the path now resolves into
  // elsewhere.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "stick");
  auto r = call(fs_, "write_file", {{"path", chosen.string()}, {"contents", "QQ=="}});
  // Refused, and nothing lands in the link's target.
  EXPECT_EQ(error_of(r), "forbidden path: " + chosen.string());
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "song.mid"));
}

// Another local process swaps the target's folder with a link out of the
// scope (one atomic exchange, over and over) while the page writes: a write
// lands in the real folder or is refused, never outside, and leaves no
// temporary file anywhere.
TEST_F(PluginTest, WriteFileRacingAFolderSwappedForALinkNeverLandsOutside) {
  const fs::path box = home_ / "Documents" / "box";
  const fs::path swap = home_ / "Documents" / "swap";
  fs::create_directories(box);
  // swap starts as a link to the outside folder; each exchange trades its name with box.
  fs::create_directory_symlink(root_ / "outside", swap);
  const fs::path target = box / "a.mid";

  std::atomic<bool> stop{false};
  std::atomic<long> exchanges{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      // RENAME_EXCHANGE swaps both names in one step, so at any instant box names either the real
      // folder or the link to outside.
      if (::renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
    }
  });
  int written = 0, refused = 0;
  std::vector<std::string> unclear;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Bounded by 2000 rounds and by 20 seconds, whichever comes first.
  for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < end; ++round) {
    auto r = call(fs_, "write_file", {{"path", target.string()}, {"contents", "TVRoZA=="}});
    // Two outcomes count, written or refused with the forbidden-path text; any other error is kept
    // as unclear, at most five of them.
    if (r.ok())
      ++written;
    else if (r.error() == "forbidden path: " + target.string())
      ++refused;
    else if (unclear.size() < 5)
      unclear.push_back(r.error());
  }
  stop = true;
  swapper.join();

  // The race must actually have happened for the result to mean anything.
  ASSERT_GT(exchanges.load(), 0);
  // unclear.front() is evaluated only when the expectation fails, that is, only when unclear is
  // not empty.
  EXPECT_TRUE(unclear.empty()) << unclear.front();
  EXPECT_GT(written, 0);
  // Counts every entry in outside, so a stray temporary file would fail this too.
  const auto outside = std::distance(fs::directory_iterator(root_ / "outside"), fs::directory_iterator());
  EXPECT_EQ(outside, 0) << "files landed outside the scope";
  // The real folder (under either name now) holds the file and nothing else.
  const fs::path real = fs::is_symlink(fs::symlink_status(box)) ? swap : box;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(real)) left.push_back(e.path().filename().string());
  // Only a.mid is left: no temporary file from any write, refused or not.
  EXPECT_EQ(left, std::vector<std::string>{"a.mid"});
  EXPECT_EQ(read_all(real / "a.mid"), "MThd");
}

TEST_F(PluginTest, WriteFileIntoAMissingFolderFailsCleanly) {
  const fs::path p = home_ / "Documents" / "missing" / "a.mid";
  auto r = call(fs_, "write_file", {{"path", p.string()}, {"contents", "QQ=="}});
  // A missing parent folder is an ordinary OS error, not a refusal, since the path itself is in
  // scope.
  EXPECT_EQ(error_of(r), "failed to write file " + p.string() + ": No such file or directory (os error 2)");
}

TEST_F(PluginTest, UpdateFlowMakesWritesAndRemovesInsideUpdates) {
  // mkdir "updates" (recursive) relative to the cache, write into it, remove it.
  auto r = call(fs_, "mkdir", {{"path", "updates"}, {"baseDir", "appCache"}, {"recursive", true}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_TRUE(fs::is_directory(app_cache() / "updates"));
  // The same request with baseDir and recursive inside an options object; recursive creation of an
  // existing folder succeeds.
  r = call(fs_, "mkdir", {{"path", "updates"}, {"options", {{"baseDir", "appCache"}, {"recursive", true}}}});
  EXPECT_TRUE(r.answer && r.answer->ok) << "recursive mkdir of an existing folder: " << error_of(r);
  // Without recursive an existing folder is an error: create_directory returns false with no error
  // code, so make_dir supplies file_exists, shown as os error 17.
  r = call(fs_, "mkdir", {{"path", (app_cache() / "updates").string()}});
  EXPECT_EQ(error_of(r),
            "failed to create directory " + (app_cache() / "updates").string() + ": File exists (os error 17)");

  r = call(fs_, "write_file", {{"path", "updates/k.AppImage"}, {"baseDir", "appCache"}, {"contents", "QUJD"}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_EQ(read_all(app_cache() / "updates" / "k.AppImage"), "ABC");

  r = call(fs_, "remove", {{"path", "updates/k.AppImage"}, {"baseDir", "appCache"}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_FALSE(fs::exists(app_cache() / "updates" / "k.AppImage"));
  // A second remove answers ENOENT from the symlink_status check in remove_path, naming the joined
  // absolute path.
  r = call(fs_, "remove", {{"path", "updates/k.AppImage"}, {"baseDir", "appCache"}});
  EXPECT_EQ(error_of(r), "failed to remove " + (app_cache() / "updates" / "k.AppImage").string() +
                             ": No such file or directory (os error 2)");
}

TEST_F(PluginTest, MkdirAndRemoveStayInTheirScopes) {
  fs::create_directories(app_cache() / "updates");
  std::ofstream(home_ / "Documents" / "keep.mid") << "x";
  struct Case {
    const char* command;
    fs::path path;
  };
  // Sibling folders of updates, a path climbing out with .., the updates folder itself in either
  // spelling, the cache folder and paths cut by a NUL must all be refused.
  const Case cases[] = {
      {"mkdir", app_cache() / "midi-saved"},
      {"mkdir", home_ / "Documents" / "new"},
      {"mkdir", app_cache() / "updates" / ".." / ".." / "escape"},
      {"remove", home_ / "Documents" / "keep.mid"},
      {"remove", app_cache() / "updates"},
      {"remove", app_cache() / "updates" / ".." / "updates"},
      {"remove", app_cache()},
      // A NUL cuts the name the system sees back to the folder itself.
      {"remove", fs::path((app_cache() / "updates").string() + std::string("/\0x", 3))},
      {"mkdir", fs::path((app_cache() / "updates").string() + std::string("/\0", 2))},
  };
  for (const auto& c : cases) {
    // recursive is true in every case, so a remove that got past the check would delete a whole
    // tree.
    auto r = call(fs_, c.command, {{"path", c.path.string()}, {"recursive", true}});
    EXPECT_EQ(error_of(r), "forbidden path: " + c.path.string()) << c.command << " " << c.path;
  }
  EXPECT_TRUE(fs::exists(home_ / "Documents" / "keep.mid"));
  EXPECT_TRUE(fs::exists(app_cache() / "updates"));
  EXPECT_FALSE(fs::exists(app_cache() / "midi-saved"));
  // cache_/escape is where the .. case would have landed.
  EXPECT_FALSE(fs::exists(cache_ / "escape"));
}

TEST_F(PluginTest, RemoveDeletesALinkNotItsTarget) {
  fs::create_directories(app_cache() / "updates");
  std::ofstream(app_cache() / "updates" / "real.bin") << "x";
  // alias.bin is a link in updates to a file in updates; remove_path's symlink check makes remove
  // delete the link and keep the target.
  fs::create_symlink(app_cache() / "updates" / "real.bin", app_cache() / "updates" / "alias.bin");
  auto r = call(fs_, "remove", {{"path", (app_cache() / "updates" / "alias.bin").string()}});
  ASSERT_TRUE(r.answer && r.answer->ok) << error_of(r);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(app_cache() / "updates" / "alias.bin")));
  EXPECT_TRUE(fs::exists(app_cache() / "updates" / "real.bin"));
}

// Commands outside a plug-in's table are not routed at all, which leaves the shell to answer that
// the command was not found.
TEST_F(PluginTest, UngrantedOrUnknownCommandsAreNotRouted) {
  EXPECT_FALSE(call(fs_, "read_file", {{"path", "/etc/passwd"}}).routed);
  EXPECT_FALSE(call(fs_, "open", {{"path", "/tmp/x"}}).routed);
  EXPECT_FALSE(call(keyloft::plugins::make_app_plugin(), "exit", json::object()).routed);
  EXPECT_FALSE(call(keyloft::plugins::make_opener_plugin(), "reveal_item_in_dir", {{"path", "/tmp"}}).routed);
  EXPECT_FALSE(call(keyloft::plugins::make_opener_plugin(), "open_url", {{"url", "https://example.com"}}).routed);
}

TEST_F(PluginTest, OpenerRefusesOutsideUpdatesAndReportsMissingFiles) {
  auto opener = keyloft::plugins::make_opener_plugin();
  const fs::path doc = home_ / "Documents" / "a.mid";
  std::ofstream(doc) << "x";
  // The file exists, but Documents lies outside the opener's scope.
  EXPECT_EQ(error_of(call(opener, "open_path", {{"path", doc.string()}})), "Not allowed to open path " + doc.string());
  EXPECT_EQ(error_of(call(opener, "open_path", {{"path", "/usr/bin/env"}})), "Not allowed to open path /usr/bin/env");
  // The opener takes no base folder, so this relative path matches no scope.
  EXPECT_EQ(error_of(call(opener, "open_path", {{"path", "updates/x"}})), "Not allowed to open path updates/x");
  fs::create_directories(app_cache() / "updates");
  const fs::path missing = app_cache() / "updates" / "gone.AppImage";
  // In scope but missing: existence is checked after the scope, so the answer names the missing
  // file.
  EXPECT_EQ(error_of(call(opener, "open_path", {{"path", missing.string()}})),
            "No such file or directory: " + missing.string());
  EXPECT_EQ(error_of(call(opener, "open_path", json::object())), "command open_path missing required key path");
  // The system would see only the folder before the NUL.
  const std::string cut = (app_cache() / "updates").string() + std::string("/\0x", 3);
  EXPECT_EQ(error_of(call(opener, "open_path", {{"path", cut}})), "Not allowed to open path " + cut);
}

TEST_F(PluginTest, AppAnswersVersionAndName) {
  auto app = keyloft::plugins::make_app_plugin();
  auto r = call(app, "version", json::object());
  ASSERT_TRUE(r.answer && r.answer->ok);
  EXPECT_EQ(r.answer->value, "0.8.42");
  r = call(app, "name", json::object());
  EXPECT_EQ(r.answer->value, "Keyloft");
}

TEST_F(PluginTest, PathResolvesFoldersAndJoins) {
  auto path = keyloft::plugins::make_path_plugin();
  struct Case {
    std::string command;
    json args;
    json value;
  };
  // In the join cases, . and .. parts fold lexically (/a/b/ + ./c + ../d gives /a/b/d), a later
  // absolute part replaces the earlier ones, and a trailing slash is dropped.
  const Case cases[] = {
      {"resolve_directory", {{"directory", "appCache"}}, app_cache().string()},
      {"resolve_directory", {{"directory", "home"}}, home_.string()},
      {"resolve_directory", {{"directory", "document"}}, (home_ / "Documents").string()},
      {"resolve_directory", {{"directory", "appCache"}, {"path", "updates"}}, (app_cache() / "updates").string()},
      {"join",
       {{"paths", {app_cache().string(), "updates/k.AppImage"}}},
       (app_cache() / "updates" / "k.AppImage").string()},
      {"join", {{"paths", {"/a/b/", "./c", "../d"}}}, "/a/b/d"},
      {"join", {{"paths", {"/a", "/b"}}}, "/b"},
      {"join", {{"paths", {"a", "b/"}}}, "a/b"},
  };
  for (const auto& c : cases) {
    auto r = call(path, c.command, c.args);
    ASSERT_TRUE(r.answer && r.answer->ok) << c.args.dump() << ": " << error_of(r);
    EXPECT_EQ(r.answer->value, c.value) << c.args.dump();
  }
  EXPECT_EQ(error_of(call(path, "resolve_directory", {{"directory", "root"}})),
            "invalid args `directory` for command `resolve_directory`: unknown directory \"root\"");
  EXPECT_EQ(error_of(call(path, "join", json::object())), "command join missing required key paths");
  EXPECT_EQ(error_of(call(path, "join", {{"paths", {1}}})),
            "invalid args `paths` for command `join`: expected a list of texts");
}

// Random and malformed arguments for every routed command of the fs, opener,
// path and app plug-ins: each call is answered exactly once, never with the
// dropped-answer text, and nothing appears outside the scopes. (The save
// dialog needs a person; its argument checks are tested above and below.)
TEST_F(PluginTest, RandomArgumentsAreAnsweredAndStayInScope) {
  const Plugin plugins[] = {fs_, keyloft::plugins::make_opener_plugin(), keyloft::plugins::make_path_plugin(),
                            keyloft::plugins::make_app_plugin()};
  // Indexed together with plugins: 0 is fs, 1 the opener. read_file is not in the fs table and is
  // the one command expected to go unrouted.
  const std::vector<std::vector<std::string>> commands = {{"write_file", "mkdir", "remove", "read_file"},
                                                          {"open_path"},
                                                          {"resolve_directory", "join"},
                                                          {"version", "name"}};
  const fs::path updates = app_cache() / "updates";
  const fs::path outside_file = root_ / "outside" / "fuzz.bin";
  // Only names the opener can never find: it must not launch anything here.
  const std::vector<json> opener_paths = {(updates / "opener-never-made.bin").string(),
                                          (home_ / "x.mid").string(),
                                          "/usr/bin/env",
                                          "relative/x",
                                          "",
                                          updates.string()};
  // "\\0bad" in the source is a backslash followed by 0bad, not a NUL.
  const std::vector<json> paths = {(home_ / "a.mid").string(),
                                   (home_ / "Documents" / "b.mid").string(),
                                   (updates / "u.bin").string(),
                                   (updates / "d" / "e").string(),
                                   updates.string(),
                                   app_cache().string(),
                                   (updates / ".." / ".." / "x").string(),
                                   outside_file.string(),
                                   (home_ / ".bashrc").string(),
                                   "updates/u.bin",
                                   "x.mid",
                                   "",
                                   "/",
                                   "\\0bad"};
  // Values of every JSON type, with valid and invalid Base64 and byte lists, for keys that have no
  // pool of their own.
  const std::vector<json> others = {nullptr,
                                    true,
                                    0,
                                    -1,
                                    2.5,
                                    1e30,
                                    "aGk=",
                                    "!!!",
                                    json::array({104, 105}),
                                    json::array({256}),
                                    json::array({"a", "b"}),
                                    json::object(),
                                    json::object({{"baseDir", "appCache"}})};
  // path is listed twice so it is drawn about twice as often as each other key; x is an unknown
  // key.
  const char* const keys[] = {"path", "path", "contents", "baseDir", "recursive", "directory", "paths", "options", "x"};
  const std::vector<json> base_dirs = {"appCache", "home", "document", "download", "desktop", "root", 7};
  // Fixed seed: the same 1500 calls every run, so a failure can be reproduced.
  std::mt19937 rng(9001);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto any_of = [&](const std::vector<json>& pool) { return pool[pick(pool.size())]; };

  int answered = 0, succeeded = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::size_t which = pick(std::size(plugins));
    const std::string command = commands[which][pick(commands[which].size())];
    json args = json::object();
    // Zero to four keys per call; a key drawn twice keeps its last value.
    for (std::size_t k = pick(5); k > 0; --k) {
      const std::string key = keys[pick(std::size(keys))];
      json value;
      // fs, path and app calls get a pooled path three times in four and an arbitrary value
      // otherwise; opener calls get only the opener paths.
      if (key == "path")
        value = which == 1 ? any_of(opener_paths) : (pick(4) ? any_of(paths) : any_of(others));
      else if (key == "baseDir")
        value = any_of(base_dirs);
      else if (key == "paths")
        value = pick(2) ? json::array({any_of(paths), any_of(paths)}) : any_of(others);
      else if (key == "directory")
        value = pick(2) ? any_of(base_dirs) : any_of(others);
      else
        value = any_of(others);
      args[key] = value;
    }
    if (which == 1 && args.contains("baseDir")) args.erase("baseDir");
    std::vector<std::uint8_t> raw;
    bool raw_payload = false;
    std::map<std::string, std::string> headers;
    // About one fs call in six uses the raw form, with an out-of-scope or badly encoded path
    // header or none, and a valid or non-JSON options header or none.
    if (which == 0 && pick(6) == 0) {
      raw_payload = true;
      raw = {1, 2, 3};
      if (pick(3)) headers["path"] = pick(2) ? "%2Fetc%2Fpasswd" : "%ZZ";
      if (pick(2)) headers["options"] = pick(2) ? "{\"baseDir\":\"appCache\"}" : "not json";
    }
    auto r = call(plugins[which], command, args, raw, raw_payload, headers);
    // Only read_file may go unrouted.
    if (!r.routed) {
      EXPECT_EQ(command, "read_file");
      continue;
    }
    ASSERT_TRUE(r.answer.has_value()) << command << " " << args.dump();
    ++answered;
    if (r.answer->ok) ++succeeded;
    if (!r.answer->ok) {
      EXPECT_FALSE(r.answer->error.empty()) << command;
      EXPECT_NE(r.answer->error, Responder::kDroppedAnswer) << command << " " << args.dump();
    }
  }
  // Roughly one call in sixteen draws read_file, so well over 1000 of the 1500 are expected to be
  // routed and answered.
  EXPECT_GT(answered, 1000);
  EXPECT_GT(succeeded, 100) << "the run reaches the commands, not only the argument checks";
  EXPECT_FALSE(fs::exists(outside_file));
  EXPECT_FALSE(fs::exists(updates / "opener-never-made.bin"));
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
  // The outside folder stays empty, not only free of fuzz.bin.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

TEST(DialogPlugin, ArgumentsAreCheckedAndNoDisplayIsAnError) {
  auto dialog = keyloft::plugins::make_dialog_plugin();
  // open is not a dialog command; only save is routed.
  EXPECT_FALSE(call(dialog, "open", json::object()).routed);
  EXPECT_EQ(error_of(call(dialog, "save", {{"options", {{"filters", "mid"}}}})),
            "invalid args `filters` for command `save`: expected a list of {name, extensions}");
  // GTK is not initialised in this process: the call is answered, never left pending.
  auto r = call(dialog, "save", {{"options", {{"defaultPath", "song.mid"}}}});
  // GTK is never initialised in this binary, so a well-formed save call gets this error instead of
  // a dialog.
  EXPECT_EQ(error_of(r), "no display to show the save dialog on");
}

}  // namespace
