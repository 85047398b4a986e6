// Saving catalogue items against loopback fakes of the two catalogue sites.

#include <gtest/gtest.h>

#include "http/tests/loopback_server.hpp"
#include "test-support/await_sync.hpp"
#include "lib/text.hpp"
#include "library_saved/download.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/tests/store_fixture.hpp"

namespace keyloft::library {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;
using testing::debian_midi;
namespace fs = std::filesystem;

// The fixture starts one loopback server for the whole suite from a JSON route table. Each route
// maps an exact request target to a body, given as plain text or as base64 under body_b64, with an
// optional status. The tests inspect the library folder through the saved(), read() and plant()
// helpers of PrivateCache.
class Save : public testing::PrivateCache {
 protected:
  static void SetUpTestSuite() {
    // The song is base64-encoded because the route table reaches the server as serialised JSON
    // text, and body_b64 lets it carry binary bytes.
    const std::string song = encode_base64(bytes(debian_midi()));
    // The item1 file list is built so that only one entry should win. The tests expect "folder/My
    // Song.mid": a.MID also has a MIDI extension but is marked derivative, and notes.txt is not
    // MIDI.
    nlohmann::json files = nlohmann::json::array({
        {{"name", "a.MID"}, {"format", "MIDI"}, {"source", "derivative"}},
        {{"name", "folder/My Song.mid"}, {"format", "Standard MIDI"}, {"source", "original"}},
        {{"name", "notes.txt"}, {"format", "Text"}, {"source", "original"}},
    });
    // The percent-encoded targets are the forms the id encoding must produce to be found at all.
    // The 404, empty and page uploads drive the download errors. The metadata routes cover a files
    // value that is an object, a list with no MIDI name, an HTML body and an HTTP error.
    nlohmann::json routes = {
        {"/uploads/123.mid", {{"body_b64", song}}},
        {"/uploads/a%2Fb%3Fc%23d%25e.mid", {{"body_b64", song}}},
        {"/uploads/%2E%2E.mid", {{"body_b64", song}}},
        {"/uploads/404.mid", {{"status", 404}, {"body", "<!doctype html><p>gone</p>"}}},
        {"/uploads/empty.mid", {{"body", ""}}},
        {"/uploads/page.mid", {{"body", "  <html><body>maintenance</body></html>"}}},
        {"/metadata/item1", {{"body", nlohmann::json({{"files", files}}).dump()}}},
        {"/download/item1/folder/My%20Song.mid", {{"body_b64", song}}},
        {"/metadata/nofiles", {{"body", R"({"files": {"a": 1}})"}}},
        {"/metadata/nomidi", {{"body", R"({"files": [{"name": "x.kar"}, {"name": "y.mid.txt"}, 7]})"}}},
        {"/metadata/html", {{"body", "<!doctype html>"}}},
        {"/metadata/gone", {{"status", 404}, {"body", "{}"}}},
    };
    // The server is allocated once and kept in a static pointer so it serves every test of the
    // suite; TearDownTestSuite deletes it and clears the pointer.
    server_ = new LoopbackServer(nlohmann::json({{"routes", routes}}).dump());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

  // save blocks on save_catalog_item through await_sync, using the default HTTP client, and
  // returns its result. Tests that need unreachable sites pass their own CatalogSites and, where a
  // wait matters, short timeouts.
  Result<SavedMidiPayload> save(const std::string& source, const std::string& id,
                                std::optional<std::string> title = std::nullopt, CatalogSites sites = {},
                                SaveTimeouts timeouts = {}) {
    // An empty archive_base means no sites were given, so both catalogue bases point at the one
    // server. The distinct prefixes /uploads, /metadata and /download keep the two sites' routes
    // apart.
    if (sites.archive_base.empty()) sites = {server_->base(), server_->base()};
    return keyloft::testing::await_sync(
        [&] { return save_catalog_item(http::default_client(), sites, source, id, title, timeouts); });
  }
  // The count adds one for each recorded request whose target equals the argument exactly; the
  // bool comparison contributes 0 or 1.
  std::size_t requests_for(const std::string& target) {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.target == target;
    return n;
  }

  static LoopbackServer* server_;
};
LoopbackServer* Save::server_ = nullptr;

TEST_F(Save, BitmidiSongIsFetchedSavedAndThenAnsweredFromDisk) {
  // Source, id and title carry spaces, and the source is in mixed case, yet the item still lands
  // as bitmidi/123.mid with the trimmed title.
  auto first = save(" BitMidi ", " 123 ", " Title ");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->from_cache);
  EXPECT_EQ(first->file_name, "123.mid");
  EXPECT_EQ(first->bytes, bytes(debian_midi()));
  EXPECT_EQ(read(saved() / "bitmidi" / "123.mid"), debian_midi());
  EXPECT_EQ(read_search_sidecar(saved() / "bitmidi" / "123.json")->title, "Title");
  // Exactly one download is expected; the loop then checks the user-agent header that request
  // carried.
  ASSERT_EQ(requests_for("/uploads/123.mid"), 1u);
  for (const auto& r : server_->requests()) {
    if (r.target == "/uploads/123.mid") {
      EXPECT_EQ(r.headers.value("user-agent", ""), "keyloft/0.1 (desktop; MIDI library saved)");
    }
  }

  // The second call gives no title and must be served from disk. The request count stays at one,
  // and the first call's title survives in the sidecar.
  auto again = save("bitmidi", "123");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(again->bytes, bytes(debian_midi()));
  EXPECT_EQ(requests_for("/uploads/123.mid"), 1u) << "no network for a saved item";
  EXPECT_EQ(read_search_sidecar(saved() / "bitmidi" / "123.json")->title, "Title") << "the stored title stays";
}

TEST_F(Save, IdsTravelAsOnePathSegment) {
  // The id's slash, question mark, hash and percent sign are each percent-encoded, so the id
  // travels as a single path segment. The trailing blank is trimmed, and file_name keeps the raw
  // id plus ".mid".
  auto odd = save("bitmidi", "a/b?c#d%e ");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->file_name, "a/b?c#d%e.mid");
  EXPECT_EQ(requests_for("/uploads/a%2Fb%3Fc%23d%25e.mid"), 1u);
  // ".." is sent as %2E%2E, so the server receives a literal segment rather than a dot segment
  // that URL rules would resolve.
  auto dots = save("bitmidi", "..");
  ASSERT_TRUE(dots) << dots.error();
  EXPECT_EQ(requests_for("/uploads/%2E%2E.mid"), 1u);
  // encode_archive_file_path keeps slashes as separators and encodes blanks, parentheses and a
  // ".." segment. The empty segment between the two slashes of "//" is left as it is.
  EXPECT_EQ(encode_archive_file_path("My Song (1).mid"), "My%20Song%20%281%29.mid");
  EXPECT_EQ(encode_archive_file_path("midi/a b.mid"), "midi/a%20b.mid");
  EXPECT_EQ(encode_archive_file_path("a//../b"), "a//%2E%2E/b");
}

TEST_F(Save, ArchiveItemChoosesItsMidiFileFromTheMetadata) {
  // The metadata is fetched first and the chosen file is downloaded by its encoded path. The file
  // is stored under the item id as item1.mid, and with no title given the sidecar title is the id.
  auto saved_item = save("archive", "item1");
  ASSERT_TRUE(saved_item) << saved_item.error();
  EXPECT_EQ(saved_item->file_name, "folder/My Song.mid");
  EXPECT_EQ(requests_for("/metadata/item1"), 1u);
  EXPECT_EQ(requests_for("/download/item1/folder/My%20Song.mid"), 1u);
  EXPECT_TRUE(fs::exists(saved() / "archive" / "item1.mid"));
  EXPECT_EQ(read_search_sidecar(saved() / "archive" / "item1.json")->title, "item1");

  // Each pair is a metadata document and the file it should yield. An original file beats a
  // derivative one. Otherwise the first name with a MIDI extension wins, in any letter case. A
  // non-string format does not disqualify a file whose name qualifies.
  const std::vector<std::pair<std::string, std::string>> picks = {
      {R"({"files": [{"name": "a.MID", "format": "MIDI", "source": "derivative"},
                     {"name": "b.mid", "format": "Standard MIDI", "source": "original"}]})",
       "b.mid"},
      {R"({"files": [{"name": "x.midi"}, {"name": "y.MIDI"}]})", "x.midi"},
      {R"({"files": [{"name": "t.txt"}, {"name": "z.Midi", "format": 5}]})", "z.Midi"}};
  for (const auto& [doc, want] : picks) EXPECT_EQ(*pick_archive_midi_file(nlohmann::json::parse(doc)), want);
  // A top-level array has no files key, so it gets the same error as a files value that is not a
  // list.
  EXPECT_EQ(pick_archive_midi_file(nlohmann::json::parse("[]")).error(), "Archive item has no files list");
}

TEST_F(Save, FailuresAreToldInTheirOwnWords) {
  // Each pair is a source and id with the exact message expected. Blank-only ids and unknown
  // sources fail before any request is made. "page" has leading blanks before its HTML, and it is
  // still rejected like the empty body. In nomidi, "x.kar", "y.mid.txt" and the bare number 7 all
  // fail to count as MIDI files.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"bitmidi", "  "}, "Missing library item id"},
      {{"youtube", "1"}, "Unknown library source: youtube"},
      {{"bitmidi", "404"}, "Download HTTP 404 Not Found"},
      {{"bitmidi", "empty"}, "Downloaded file is not a MIDI (empty or HTML)"},
      {{"bitmidi", "page"}, "Downloaded file is not a MIDI (empty or HTML)"},
      {{"archive", "nofiles"}, "Archive item has no files list"},
      {{"archive", "nomidi"}, "No .mid/.midi file in Archive item"},
      {{"archive", "html"}, "Archive metadata invalid JSON"},
      {{"archive", "gone"}, "Archive metadata HTTP 404 Not Found"},
  };
  for (const auto& [request, error] : cases) {
    auto got = save(request.first, request.second);
    ASSERT_FALSE(got) << request.second;
    EXPECT_EQ(got.error(), error);
  }
  // After every failure above, the bitmidi folder is absent or empty, so a failed download writes
  // no file.
  EXPECT_TRUE(!fs::exists(saved() / "bitmidi") || fs::is_empty(saved() / "bitmidi")) << "nothing written";
}

TEST_F(Save, NetworkFailuresAreClassified) {
  // The silent port never answers, so with 300 ms timeouts the save times out. The closed port
  // refuses the connection and yields the network-unavailable message.
  http::testing::SilentPort silent;
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port());
  const std::string closed = "http://127.0.0.1:" + std::to_string(http::testing::closed_port());
  EXPECT_EQ(save("bitmidi", "1", std::nullopt, {quiet, quiet}, {300ms, 300ms}).error(), "Download timed out");
  EXPECT_EQ(save("bitmidi", "1", std::nullopt, {closed, closed}).error(), "Network unavailable — cannot download MIDI");
  auto metadata = save("archive", "1", std::nullopt, {closed, closed});
  // Only message prefixes are checked for the archive metadata failure and the malformed two-colon
  // base URL, because the rest of the text comes from the HTTP layer.
  EXPECT_EQ(metadata.error().rfind("Archive metadata error: ", 0), 0u) << metadata.error();
  auto bad = save("bitmidi", "1", std::nullopt, {"http://127.0.0.1:1:2", "http://127.0.0.1:1:2"});
  EXPECT_EQ(bad.error().rfind("Download network error: ", 0), 0u) << bad.error();
}

TEST_F(Save, AFailedWriteStillAnswersTheSong) {
  // A folder where the temporary file goes: neither the sidecar nor the song can be written.
  fs::create_directories(saved() / "bitmidi" / "123.partial" / "blocker");
  ::testing::internal::CaptureStderr();
  // With the temporary path blocked by a folder, the save still returns the downloaded bytes,
  // marked as fresh. It logs the write failure to stderr with a fixed prefix and leaves neither
  // the song nor the sidecar behind.
  auto got = save("bitmidi", "123");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->from_cache);
  EXPECT_EQ(got->bytes, bytes(debian_midi()));
  EXPECT_EQ(err.rfind("library save write failed: Saved MIDI temp create failed: ", 0), 0u) << err;
  EXPECT_FALSE(fs::exists(saved() / "bitmidi" / "123.mid"));
  EXPECT_FALSE(fs::exists(saved() / "bitmidi" / "123.json"));
}

TEST_F(Save, AnEmptyOrHtmlItemOnDiskIsFetchedAgain) {
  // A saved 123.mid that holds HTML does not count as a cache hit. The save downloads again and
  // replaces the file with the real song.
  plant("bitmidi", "123.mid", "<!DOCTYPE html>");
  auto got = save("bitmidi", "123");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->from_cache);
  EXPECT_EQ(read(saved() / "bitmidi" / "123.mid"), debian_midi());
}

}  // namespace
}  // namespace keyloft::library
