// The saved library's files: item paths, reading items back, the two
// sidecar records (exact bytes written, strict reading), and finding the
// file that holds an item.

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "library_store/store.hpp"
#include "lib/files.hpp"
#include "library_store/store.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/tests/store_fixture.hpp"
#include "library_store/youtube_sidecar.hpp"

namespace keyloft::library {
namespace {

using Store = testing::PrivateCache;
namespace fs = std::filesystem;

// Views the string's own bytes as unsigned bytes without copying; the span lives only as long as
// `s`, which each caller keeps for the whole call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The file with its openedAt value replaced by N (after checking it is a
// recent time in milliseconds).
std::string with_time_masked(const std::string& text) {
  std::smatch m;
  // The digits are captured so they can be checked before masking; when the key is missing the
  // test fails here and the text comes back unchanged, so the comparison that follows prints the
  // whole file.
  EXPECT_TRUE(std::regex_search(text, m, std::regex("\"openedAt\": ([0-9]+)"))) << text;
  if (m.empty()) return text;
  // The bound has thirteen digits, so a time stored in seconds would fail here.
  EXPECT_GT(std::stoull(m[1]), 1'700'000'000'000ull);
  return std::regex_replace(text, std::regex("\"openedAt\": [0-9]+"), "\"openedAt\": N");
}

// Each character outside the kept set becomes one '_', even the two-byte "ü": "Für Elise (live)"
// gives "F_r_Elise__live_". An empty engine adds nothing, just like no engine, while a given
// engine is cleaned the same way ("x/y" to "x_y") and joined with "__". The call also creates the
// source folder.
TEST_F(Store, ItemPathsFollowTheNamingRule) {
  auto p = saved_item_path("local", "Für Elise (live)", std::nullopt);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, saved() / "local" / "F_r_Elise__live_.mid");
  EXPECT_TRUE(fs::is_directory(saved() / "local"));
  EXPECT_EQ(*saved_item_path("local", "abc", ""), saved() / "local" / "abc.mid");
  EXPECT_EQ(*saved_item_path("youtube", "vid", "basic-pitch-ort"), saved() / "youtube" / "vid__basic-pitch-ort.mid");
  EXPECT_EQ(*saved_youtube_item_path("vid", "x/y"), saved() / "youtube" / "vid__x_y.mid");
  // A 200-character id is cut to a 180-character stem, so the name is 184 characters with ".mid".
  EXPECT_EQ(saved_item_path("bitmidi", std::string(200, 'a'), std::nullopt)->filename().string().size(), 180u + 4);

  // A stem splits at its first "__" only when both sides are non-empty: "a__b__c" gives "a" and
  // "b__c", while "__x" and "x__" stay whole with no engine.
  const std::vector<std::pair<std::string, std::pair<std::string, std::optional<std::string>>>> stems = {
      {"F_r_Elise__live_", {"F_r_Elise", "live_"}},
      {"abc", {"abc", std::nullopt}},
      {"__x", {"__x", std::nullopt}},
      {"x__", {"x__", std::nullopt}},
      {"a__b__c", {"a", "b__c"}}};
  for (const auto& [stem, want] : stems) EXPECT_EQ(split_saved_stem(stem), want) << stem;
}

// Besides empty data, only an HTML start is refused: "<!doctype" or "<html" in any case, also
// after blanks or a short prefix such as "xx". The same marker starting at byte 64 is not looked
// at, so that data counts as plausible.
TEST_F(Store, PlausibilityLooksOnlyForHtml) {
  const std::vector<std::pair<std::string, bool>> cases = {{"MThd\0\0\0\6", true},
                                                           {"anything else", true},
                                                           {"", false},
                                                           {"<!DOCTYPE html><html>", false},
                                                           {"\n  <HTML lang=en>", false},
                                                           {"xx<!doctype", false},
                                                           {std::string(64, 'x') + "<!doctype", true},
                                                           {"\xc2\xa0<html>", false}};
  for (const auto& [text, plausible] : cases) EXPECT_EQ(is_plausible_midi(bytes_of(text)), plausible) << text;
}

// An empty or HTML item reads as no data and its .mid file is deleted, but the sidecar with the
// same stem stays. A missing file and a folder also read as no data.
TEST_F(Store, ReadingDropsEmptyAndHtmlItems) {
  auto empty = plant("bitmidi", "e.mid", "");
  auto html = plant("bitmidi", "h.mid", "<!doctype html>");
  auto song = plant("bitmidi", "s.mid", testing::debian_midi());
  plant("bitmidi", "h.json", "{}");
  EXPECT_FALSE(read_saved_midi_file(empty)->has_value());
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(read_saved_midi_file(html)->has_value());
  EXPECT_FALSE(fs::exists(html));
  EXPECT_TRUE(fs::exists(saved() / "bitmidi" / "h.json")) << "the sidecar stays";
  auto got = read_saved_midi_file(song);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), testing::debian_midi());
  EXPECT_FALSE(read_saved_midi_file(saved() / "bitmidi" / "none.mid")->has_value());
  EXPECT_FALSE(read_saved_midi_file(saved() / "bitmidi")->has_value()) << "a folder is no item";
}

TEST_F(Store, SearchSidecarBytesAreExact) {
  auto item = *saved_item_path("local", "id 1", std::nullopt);
  ASSERT_TRUE(write_search_sidecar(item, "local", "id 1", "  Für \"E\\lise\"\n\x01\x7f  ", std::nullopt));
  EXPECT_EQ(with_time_masked(read(sidecar_path_for(item))),
            "{\n  \"engineId\": null,\n  \"id\": \"id 1\",\n  \"openedAt\": N,\n  \"source\": \"local\",\n"
            "  \"title\": \"Für \\\"E\\\\lise\\\"\\n\\u0001\x7f\"\n}");
  // A blank title falls back to "id_1", the file's stem, not to the id "id 1".
  ASSERT_TRUE(write_search_sidecar(item, "local", "id 1", "   ", "basic-pitch-ort"));
  EXPECT_EQ(
      with_time_masked(read(sidecar_path_for(item))),
      "{\n  \"engineId\": \"basic-pitch-ort\",\n  \"id\": \"id 1\",\n  \"openedAt\": N,\n  \"source\": \"local\",\n"
      "  \"title\": \"id_1\"\n}");
  EXPECT_FALSE(fs::exists(saved() / "local" / "id_1.partial"));
}

TEST_F(Store, YoutubeSidecarBytesAreExactAndRefreshKeepsTheTitle) {
  auto item = *saved_youtube_item_path("abc", "transkun-ort");
  ASSERT_TRUE(write_youtube_sidecar(item, "abc", "transkun-ort", "  "));
  EXPECT_EQ(
      with_time_masked(read(sidecar_path_for(item))),
      "{\n  \"engineId\": \"transkun-ort\",\n  \"openedAt\": N,\n  \"title\": \"abc\",\n  \"videoId\": \"abc\"\n}");
  ASSERT_TRUE(write_youtube_sidecar(item, "abc", std::nullopt, "Nocturne"));
  // Overwrites what the previous call wrote with a known openedAt of 5, so the refresh below can
  // be seen to renew the time.
  plant("youtube", "abc__transkun-ort.json",
        R"({"engineId": "transkun-ort", "openedAt": 5, "title": "Nocturne", "videoId": "abc"})");
  // With no title given, the stored "Nocturne" is kept while the engine is replaced.
  ASSERT_TRUE(refresh_youtube_sidecar(item, "abc", "basic-pitch-ort", std::nullopt));
  auto back = read_youtube_sidecar(item);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Nocturne");
  EXPECT_EQ(back->engine_id, "basic-pitch-ort");
  EXPECT_GT(*back->opened_at, 5u);
  // A given title is trimmed and wins; with no engine given the record gets null, so the stored
  // engine is not carried over.
  ASSERT_TRUE(refresh_youtube_sidecar(item, "abc", std::nullopt, " New "));
  EXPECT_EQ(read_youtube_sidecar(item)->title, "New");
  EXPECT_EQ(read_youtube_sidecar(item)->engine_id, std::nullopt);
}

// Opening marks either record: the video record keeps its title and takes
// the request's engine; a search record keeps its title and engine and takes
// the request's engine only when it names none.
TEST_F(Store, MarkOpenedWritesTheRecordOfTheItemsSource) {
  auto video = *saved_youtube_item_path("abc", "transkun-ort");
  plant("youtube", "abc__transkun-ort.json",
        R"({"engineId": "transkun-ort", "openedAt": 5, "title": "Nocturne", "videoId": "abc"})");
  ASSERT_TRUE(mark_opened(SavedItem{"youtube", "abc", video}, "transkun-ort"));
  auto v = read_youtube_sidecar(video);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, "Nocturne");
  EXPECT_EQ(v->engine_id, "transkun-ort");
  EXPECT_GT(*v->opened_at, 5u);

  struct Case {
    const char* stored;  // the search record before, or null for none
    std::optional<std::string_view> request_engine;
    std::optional<std::string> title, engine;
  };
  // With no stored record the title comes from the id "song", and an empty request engine counts
  // as none. A stored engine "x" stays, but a stored empty one is replaced by the request's.
  const Case cases[] = {
      {nullptr, std::nullopt, "song", std::nullopt},
      {nullptr, "basic-pitch-ort", "song", "basic-pitch-ort"},
      {nullptr, "", "song", std::nullopt},
      {R"({"engineId": "x", "id": "song", "openedAt": 5, "source": "local", "title": "Song"})", "y", "Song", "x"},
      {R"({"engineId": "", "id": "song", "openedAt": 5, "source": "local", "title": "Song"})", "y", "Song", "y"},
  };
  for (const auto& c : cases) {
    auto item = *saved_item_path("local", "song", std::nullopt);
    std::error_code ec;
    // Each case starts from its own stored record; the error code absorbs the case where no
    // sidecar exists yet.
    fs::remove(sidecar_path_for(item), ec);
    if (c.stored) plant("local", "song.json", c.stored);
    ASSERT_TRUE(mark_opened(SavedItem{"local", "song", item}, c.request_engine));
    auto back = read_search_sidecar(sidecar_path_for(item));
    ASSERT_TRUE(back) << (c.stored ? c.stored : "none");
    EXPECT_EQ(back->title, c.title);
    EXPECT_EQ(back->engine_id, c.engine) << (c.stored ? c.stored : "none");
    EXPECT_EQ(back->source, "local");
    EXPECT_GT(*back->opened_at, 5u);
  }
}

TEST_F(Store, SidecarsAreReadStrictly) {
  // Members may be null or missing, and unknown ones are ignored. openedAt must be a non-negative
  // integer that fits in 64 bits, so 1.5, -1, 2^64 and the string "12" are refused. Repeated keys
  // are refused even when their values are equal. Trailing blanks are allowed but trailing text is
  // not, and the top level must be an object.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"id": "a", "source": "local", "title": "T", "engineId": null, "openedAt": 12})", true},
      {R"({"openedAt": null, "title": null, "unknown": [1, {"x": 2}]})", true},
      {R"({})", true},
      {R"({"openedAt": 1.5})", false},
      {R"({"openedAt": -1})", false},
      {R"({"openedAt": 18446744073709551616})", false},
      {R"({"openedAt": "12"})", false},
      {R"({"title": 7})", false},
      {R"({"id": "a", "id": "b"})", false},
      {R"({"videoId": "a", "videoId": "a"})", false},
      {R"({"id": "a"} x)", false},
      {R"({"id": "a"}   )", true},
      {R"([])", false},
      {R"(not json)", false},
  };
  for (const auto& [text, readable] : cases) {
    EXPECT_EQ(parse_search_sidecar(text).has_value(), readable) << text;
    const bool youtube_readable = readable && text.find("\"title\": 7") == std::string::npos;
    EXPECT_EQ(parse_youtube_sidecar(text).has_value(), youtube_readable) << text;
  }
  auto full = parse_search_sidecar(R"({"id": "a", "source": "local", "title": "T", "engineId": null, "openedAt": 12})");
  EXPECT_EQ(full->id, "a");
  EXPECT_EQ(full->opened_at, 12u);
  EXPECT_EQ(full->engine_id, std::nullopt);
  EXPECT_FALSE(read_search_sidecar(saved() / "none.json"));
}

TEST_F(Store, DistinctIdsThatSanitiseAlikeGetTheirOwnFiles) {
  // Both ids clean to "______", one '_' per letter.
  const std::string first = "Соната", second = "Ноктюр";  // six Cyrillic letters each
  auto a = locate_saved_item("local", first, std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->filename(), "______.mid");
  ASSERT_TRUE(write_saved_file(*a, std::string_view("MThd first")));
  ASSERT_TRUE(write_search_sidecar(*a, "local", first, first, std::nullopt));
  auto b = locate_saved_item("local", second, std::nullopt);
  ASSERT_TRUE(b);
  EXPECT_NE(*b, *a);
  // Once the plain name holds the first id's file and record, the second id gets a name tagged
  // with "~" and eight hex digits.
  EXPECT_TRUE(std::regex_match(b->filename().string(), std::regex("______~[0-9a-f]{8}\\.mid")));
  ASSERT_TRUE(write_saved_file(*b, std::string_view("MThd second")));
  ASSERT_TRUE(write_search_sidecar(*b, "local", second, second, std::nullopt));
  EXPECT_EQ(*locate_saved_item("local", first, std::nullopt), *a);
  EXPECT_EQ(*locate_saved_item("local", second, std::nullopt), *b);
  // The plain file gone, the tagged one is still found.
  fs::remove(*a);
  // Removing the plain file does not make the second id take over the freed plain name.
  EXPECT_EQ(*locate_saved_item("local", second, std::nullopt), *b);
}

TEST_F(Store, AnUpperCaseExtensionIsFound) {
  // The extension is matched regardless of case; an id with no file gets the lower-case ".mid"
  // path.
  auto song = plant("bitmidi", "Song.MID", "MThd");
  EXPECT_EQ(*locate_saved_item("bitmidi", "Song", std::nullopt), song);
  EXPECT_EQ(*locate_saved_item("bitmidi", "Other", std::nullopt), saved() / "bitmidi" / "Other.mid");
}

}  // namespace
}  // namespace keyloft::library
