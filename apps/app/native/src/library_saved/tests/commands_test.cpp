// The library rows through the dispatcher and the run-time's blocking pool, as
// the window calls them: arguments read from JSON, the work on the pool, the
// answer serialised back. Long texts (a whole file's Base64) travel through
// the pool job's captures and must come back intact.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace keyloft::library
