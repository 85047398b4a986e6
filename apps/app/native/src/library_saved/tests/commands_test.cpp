// The library rows through the dispatcher and the run-time's blocking pool, as
// the window calls them: arguments read from JSON, the work on the pool, the
// answer serialised back. Long texts (a whole file's Base64) travel through
// the pool job's captures and must come back intact.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/text.hpp"
#include "library_saved/commands.hpp"
#include "library_store/tests/store_fixture.hpp"
#include "test-support/commands.hpp"

namespace keyloft::library {
namespace {

using nlohmann::json;
using LibraryRows = testing::PrivateCache;
using testing::debian_midi;

constexpr CommandTable kRows{kCommands};

std::string b64(const std::string& s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

shell::Answer call(const std::string& command, json args = json::object()) {
  shell::AppHandle app;
  auto r = keyloft::testing::call_row(kRows, app, command, std::move(args));
  EXPECT_TRUE(r.routed) << command;
  return r.answer.value_or(shell::Answer::failure(command + " was not answered"));
}

TEST_F(LibraryRows, ImportListOpenExportDeleteThroughThePool) {
  const std::string song = debian_midi("aria/barb.mid");
  const std::string long_title(300, 'T');
  for (int round = 0; round < 20; ++round) {
    auto imported = call("library_import_local_midi",
                         {{"id", " barb "}, {"title", long_title}, {"base64", b64(song)}, {"engineId", nullptr}});
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_EQ(imported.value["base64"], b64(song));
    auto recorded =
        call("library_import_recorded_midi", {{"id", "take-" + std::string(40, 'x')}, {"base64", b64(song)}});
    ASSERT_TRUE(recorded.ok) << recorded.error;
  }
  auto listed = call("library_list_saved");
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.value["items"].size(), 2u);
  const json local = {{"source", "local"}, {"id", "barb"}, {"engineId", nullptr}};
  auto opened = call("library_open_saved", local);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.value["base64"], b64(song));
  json with_title = local;
  with_title["title"] = "AC/DC: Back? " + std::string(40, 'z');
  auto exported = call("library_export_saved", with_title);
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(exported.value["suggestedFileName"], "AC_DC_ Back_ " + std::string(40, 'z') + ".mid");
  auto deleted = call("library_delete_saved", local);
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(deleted.value["removedFiles"], 2);
  EXPECT_EQ(call("library_delete_saved", local).value["removedFiles"], 0);
  EXPECT_EQ(call("library_open_saved", local).error, "Saved MIDI not found");
}

// A delete, open or save touches only the file known to be the item's: the
// one the list showed (a save of the same id since then keeps its song), the
// one whose sidecar names the id, or the one named exactly as the id, never
// a look-alike; alike ids whose tags clash too get names of their own.
class OwnFiles;

struct OwnFileCase {
  const char* name;
  std::function<void(OwnFiles&)> act;
};

void PrintTo(const OwnFileCase& c, std::ostream* out) { *out << c.name; }

class OwnFiles : public LibraryRows, public ::testing::WithParamInterface<OwnFileCase> {
 public:
  using PrivateCache::plant;
  using PrivateCache::saved;
  static json ref(const std::string& id) { return {{"source", "local"}, {"id", id}, {"engineId", nullptr}}; }
  static void import(const std::string& id, const std::string& song) {
    auto r = call("library_import_local_midi", {{"id", id}, {"title", id}, {"base64", b64(song)}});
    ASSERT_TRUE(r.ok) << id << ": " << r.error;
  }
  // What the item opens as, or the error text.
  static std::string opens(const std::string& id) {
    auto r = call("library_open_saved", ref(id));
    if (!r.ok) return r.error;
    auto bytes = decode_base64_strict(r.value["base64"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "undecodable";
  }
  static json listed(const std::string& id) {
    const auto list = call("library_list_saved");
    for (const auto& item : list.value["items"])
      if (item["id"] == id) return item;
    return nullptr;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(saved() / "local"))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Files = std::vector<std::string>;

const OwnFileCase kOwnFileCases[] = {
    {"ReAddWhileTheDeleteWaitsOnUndo",
     [](OwnFiles& t) {
       OwnFiles::import("alpha", "MThd first");
       json shown = OwnFiles::listed("alpha");  // the row the user deleted
       ASSERT_TRUE(shown.is_object());
       OwnFiles::import("alpha", "MThd again");  // re-added before the undo time ran out
       json args = OwnFiles::ref("alpha");
       if (shown.contains("revision")) args["revision"] = shown["revision"];
       auto deleted = call("library_delete_saved", args);
       ASSERT_TRUE(deleted.ok) << deleted.error;
       EXPECT_EQ(deleted.value["removedFiles"], 0);
       EXPECT_EQ(deleted.value.value("replaced", false), true);
       EXPECT_EQ(OwnFiles::opens("alpha"), "MThd again");
       EXPECT_EQ(t.files(), (Files{"alpha.json", "alpha.mid"}));
       // The song as listed now goes.
       args["revision"] = OwnFiles::listed("alpha")["revision"];
       EXPECT_EQ(call("library_delete_saved", args).value["removedFiles"], 2);
     }},
    {"NamesThatOnlyLookAlike",
     [](OwnFiles& t) {
       t.plant("local", "My Song.mid", "MThd space");
       t.plant("local", "My_Song.mid", "MThd underscore");
       EXPECT_EQ(OwnFiles::opens("My Song"), "MThd space");
       EXPECT_EQ(OwnFiles::opens("My_Song"), "MThd underscore");
       EXPECT_EQ(call("library_delete_saved", OwnFiles::ref("My Song")).value["removedFiles"], 2);
       EXPECT_EQ(OwnFiles::opens("My_Song"), "MThd underscore");
       EXPECT_EQ(OwnFiles::opens("My Song"), "Saved MIDI not found");
       EXPECT_EQ(call("library_delete_saved", OwnFiles::ref("My Song")).value["removedFiles"], 0);
       EXPECT_EQ(t.files(), (Files{"My_Song.json", "My_Song.mid"}));
     }},
    {"FirstSidecarLost",
     [](OwnFiles& t) {
       OwnFiles::import("абв", "MThd abv");
       OwnFiles::import("где", "MThd gde");
       EXPECT_EQ(t.files(), (Files{"___.json", "___.mid", "___~58fa8e6a.json", "___~58fa8e6a.mid"}));
       std::filesystem::remove(t.saved() / "local" / "___.json");
       EXPECT_EQ(call("library_delete_saved", OwnFiles::ref("где")).value["removedFiles"], 2);
       EXPECT_EQ(t.files(), (Files{"___.mid"}));
       EXPECT_EQ(OwnFiles::opens("где"), "Saved MIDI not found");
       EXPECT_EQ(OwnFiles::opens("абв"), "Saved MIDI not found") << "nothing says ___.mid is its";
       // Saved again, "где" does not overwrite the file it cannot tell is its own.
       OwnFiles::import("где", "MThd gde 2");
       EXPECT_EQ(t.read(t.saved() / "local" / "___.mid"), "MThd abv");
       EXPECT_EQ(OwnFiles::opens("где"), "MThd gde 2");
       // The list names the sidecar-less file by its stem, and that name finds it.
       EXPECT_EQ(OwnFiles::opens("___"), "MThd abv");
     }},
    {"TagsClash",
     [](OwnFiles& t) {
       OwnFiles::import("абвг", "MThd first");  // takes the plain name
       OwnFiles::import("ажвш", "MThd azhvsh");
       OwnFiles::import("вэна", "MThd vena");  // same tag as "ажвш"
       EXPECT_EQ(OwnFiles::opens("абвг"), "MThd first");
       EXPECT_EQ(OwnFiles::opens("ажвш"), "MThd azhvsh");
       EXPECT_EQ(OwnFiles::opens("вэна"), "MThd vena");
       EXPECT_TRUE(OwnFiles::listed("ажвш").is_object());
       EXPECT_EQ(t.files().size(), 6u);
       // A hole left by a delete is taken again, and the later name still found.
       EXPECT_EQ(call("library_delete_saved", OwnFiles::ref("ажвш")).value["removedFiles"], 2);
       EXPECT_EQ(OwnFiles::opens("вэна"), "MThd vena");
       OwnFiles::import("ажвш", "MThd azhvsh 2");
       EXPECT_EQ(OwnFiles::opens("ажвш"), "MThd azhvsh 2");
       EXPECT_EQ(OwnFiles::opens("вэна"), "MThd vena");
     }},
};

TEST_P(OwnFiles, OnlyTheItemsOwnFileIsTouched) { GetParam().act(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, OwnFiles, ::testing::ValuesIn(kOwnFileCases),
                         [](const ::testing::TestParamInfo<OwnFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keyloft::library
