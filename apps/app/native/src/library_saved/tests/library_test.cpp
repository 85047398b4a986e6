// The library operations on a private cache folder: listing, open, delete,
// export and the imports, with real MIDI files from a Debian package.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <vector>

#include "lib/text.hpp"
#include "library_saved/library.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/tests/store_fixture.hpp"
#include "library_store/youtube_sidecar.hpp"

namespace keyloft::library {
namespace {

using Library = testing::PrivateCache;
using testing::debian_midi;
namespace fs = std::filesystem;

std::string b64(const std::string& s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Sets both access and modification time to the given seconds since the epoch, and ignores
// failure. The listing reports such a time in milliseconds, so 100 becomes 100000.
void set_mtime(const fs::path& p, time_t seconds) {
  utimbuf t{seconds, seconds};
  ::utime(p.c_str(), &t);
}

TEST_F(Library, ImportListOpenExportDeleteARealFile) {
  const std::string song = debian_midi("aria/barb.mid");
  // Id and title are trimmed on import. The file takes the bare id, and the item lists with the
  // trimmed title and no engine id.
  auto imported = import_midi_bytes("local", "  barb  ", " Barber ", b64(song), std::nullopt);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(text(imported->bytes), song);
  EXPECT_EQ(imported->file_name, "barb.mid");
  EXPECT_FALSE(imported->from_cache);

  auto list = list_saved();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const SavedMidiItem& item = list->front();
  EXPECT_EQ(item.source, "local");
  EXPECT_EQ(item.id, "barb");
  EXPECT_EQ(item.title, "Barber");
  EXPECT_EQ(item.engine_id, std::nullopt);
  EXPECT_EQ(item.file_name, "barb.mid");

  auto opened = open_saved(item.source, item.id, item.engine_id);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(text(opened->bytes), song);
  // An open always reads from disk, so it reports from_cache even right after the import.
  EXPECT_TRUE(opened->from_cache);

  auto exported = export_saved(item.source, item.id, item.engine_id, std::nullopt);
  ASSERT_TRUE(exported);
  // The suggested export name is built from the stored title plus ".mid".
  EXPECT_EQ(exported->suggested_file_name, "Barber.mid");
  EXPECT_EQ(text(exported->bytes), song);

  // Two files are removed: the song and the sidecar the import wrote.
  EXPECT_EQ(delete_saved(item.source, item.id, item.engine_id)->removed_files, 2u);
  EXPECT_TRUE(list_saved()->empty());
  EXPECT_EQ(open_saved("local", "barb", std::nullopt).error(), "Saved MIDI not found");
}

TEST_F(Library, ListingOrderAndWhatSidecarsSay) {
  plant("archive", "a.mid", "MThd");
  // Ties at openedAt 500 are expected in source order, archive before local. A blank title falls
  // back to the sidecar's id, "A id", which also becomes the item id.
  plant("archive", "a.json", R"({"openedAt": 500, "id": "A id", "title": "  "})");
  plant("local", "l.mid", "MThd");
  // An empty source and an empty engineId are treated as absent, so the item stays local with no
  // engine.
  plant("local", "l.json", R"({"openedAt": 500, "title": "Local", "source": "", "engineId": ""})");
  plant("recorded", "r.mid", "MThd");
  // A non-empty sidecar source overrides the folder, so this item lists as elsewhere/r.
  plant("recorded", "r.json", R"({"openedAt": 900, "source": "elsewhere"})");
  plant("bitmidi", "F_r_Elise__live_.mid", "MThd");
  plant("bitmidi", "Song.MID", "MThd");
  plant("bitmidi", "Song.MID.json", "");
  plant("bitmidi", "x.json", "{}");
  // Seven items are expected. The empty and orphan sidecars, the .partial file, x.midi and the
  // folder named folder.mid add none.
  plant("bitmidi", "x.partial", "");
  plant("bitmidi", "x.midi", "MThd");
  fs::create_directories(saved() / "bitmidi" / "folder.mid");
  plant("youtube", "vid__basic-pitch-tfjs.mid", "MThd");
  plant("youtube", "vid__basic-pitch-tfjs.json",
        R"({"videoId": "vid", "title": "vid__basic-pitch-tfjs.mid", "openedAt": 700, "engineId": null})");
  plant("local", "bad.mid", "MThd");
  // A fractional openedAt discards the sidecar: the title comes from the stem and the time from
  // mtime, 50 s giving 50000.
  plant("local", "bad.json", R"({"openedAt": 1.5, "title": "never"})");
  set_mtime(saved() / "bitmidi" / "F_r_Elise__live_.mid", 100);
  set_mtime(saved() / "bitmidi" / "Song.MID", 100);
  set_mtime(saved() / "local" / "bad.mid", 50);

  auto list = list_saved();
  ASSERT_TRUE(list);
  std::vector<std::string> order;
  for (const auto& i : *list) order.push_back(i.source + "/" + i.id);
  // 100000 ms (two bitmidi files, file-system order) > 50000 > 900 > 700 > 500 (archive before local).
  ASSERT_EQ(order.size(), 7u);
  // Both bitmidi files share mtime 100 and may come in either order, so only positions from 2 on
  // are checked.
  EXPECT_EQ(order[2], "local/bad");
  EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.end()),
            (std::vector<std::string>{"elsewhere/r", "youtube/vid", "archive/A id", "local/l"}));
  auto find = [&](const std::string& file) {
    for (const auto& i : *list)
      if (i.file_name == file) return i;
    ADD_FAILURE() << file;
    return SavedMidiItem{};
  };
  // "__" splits the stem into id and engine id: F_r_Elise and live_.
  EXPECT_EQ(find("F_r_Elise__live_.mid").id, "F_r_Elise");
  EXPECT_EQ(find("F_r_Elise__live_.mid").engine_id, "live_");
  EXPECT_EQ(find("F_r_Elise__live_.mid").opened_at, 100000u);
  EXPECT_EQ(find("Song.MID").id, "Song");
  EXPECT_EQ(find("a.mid").title, "A id");
  EXPECT_EQ(find("l.mid").source, "local");
  EXPECT_EQ(find("l.mid").engine_id, std::nullopt);
  EXPECT_EQ(find("bad.mid").title, "bad");
  EXPECT_EQ(find("bad.mid").opened_at, 50000u);
  // For the youtube item the expected title is the sidecar's videoId, not its title field, which
  // repeats the file name.
  EXPECT_EQ(find("vid__basic-pitch-tfjs.mid").title, "vid");
  EXPECT_EQ(find("vid__basic-pitch-tfjs.mid").engine_id, "basic-pitch-tfjs");
}

TEST_F(Library, NoLibraryListsEmptyAndCreatesNothing) {
  // With no library folder, listing succeeds and stays empty without creating one.
  auto list = list_saved();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(fs::exists(saved()));
}

TEST_F(Library, RequestsAreTrimmedAndChecked) {
  plant("bitmidi", "123.mid", "MThd");
  // Source is trimmed and lower-cased, and id trimmed, before lookup.
  auto opened = open_saved(" BitMidi ", "123 ", std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->file_name, "123.mid");
  struct Case {
    std::string source, id, error;
  };
  // The blank id is reported before the unknown source is checked. The unknown-source message
  // shows the name lower-cased, with À becoming à.
  for (const Case& c : std::vector<Case>{{"nowhere", "  ", "Missing saved item id"},
                                         {" Dropbox", "1", "Unknown library source: dropbox"},
                                         {"ÀRCHIVE", "1", "Unknown library source: àrchive"}}) {
    EXPECT_EQ(open_saved(c.source, c.id, std::nullopt).error(), c.error);
    EXPECT_EQ(delete_saved(c.source, c.id, std::nullopt).error(), c.error);
    EXPECT_EQ(export_saved(c.source, c.id, std::nullopt, std::nullopt).error(), c.error);
  }
  plant("youtube", "v__basic-pitch-ort.mid", "MThd");
  // An item saved with an engine id is found only when that same engine id is given.
  EXPECT_EQ(open_saved("youtube", "v", std::nullopt).error(), "Saved MIDI not found");
  EXPECT_TRUE(open_saved("youtube", "v", "basic-pitch-ort"));
}

TEST_F(Library, OpeningMarksTheItemAndKeepsItsTitle) {
  plant("bitmidi", "7.mid", "MThd");
  // Opening writes a sidecar that records the source and the stem as title. The listing's
  // opened_at then matches the one in the sidecar.
  ASSERT_TRUE(open_saved("bitmidi", "7", std::nullopt));
  auto sidecar = read_search_sidecar(saved() / "bitmidi" / "7.json");
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->title, "7");
  EXPECT_EQ(sidecar->source, "bitmidi");
  EXPECT_EQ(list_saved()->front().opened_at, sidecar->opened_at);

  plant("local", "t__eng.mid", "MThd");
  plant("local", "t__eng.json", R"({"title": " ", "engineId": "eng", "openedAt": 1})");
  ASSERT_TRUE(open_saved("local", "t", "eng"));
  sidecar = read_search_sidecar(saved() / "local" / "t__eng.json");
  EXPECT_EQ(sidecar->title, "t__eng") << "a blank stored title is kept, then written as the stem";
  EXPECT_EQ(sidecar->engine_id, "eng");
  // Opening refreshes openedAt past the stored value of 1.
  EXPECT_GT(*sidecar->opened_at, 1u);

  plant("youtube", "v__e.mid", "MThd");
  plant("youtube", "v__e.json", R"({"title": "Etude", "videoId": "v", "openedAt": 1})");
  ASSERT_TRUE(open_saved("youtube", "v", "e"));
  // A youtube item's stored title survives the open.
  EXPECT_EQ(read_youtube_sidecar(saved() / "youtube" / "v__e.mid")->title, "Etude");
}

TEST_F(Library, DeleteCountsWhatItRemoved) {
  plant("archive", "x.mid", "MThd");
  // Deleting an item that has only its song removes one file. Deleting again succeeds and counts
  // zero.
  EXPECT_EQ(delete_saved("archive", "x", std::nullopt)->removed_files, 1u);
  EXPECT_EQ(delete_saved("archive", "x", std::nullopt)->removed_files, 0u);
  plant("archive", "y.mid", "MThd");
  plant("archive", "y.json", "{}");
  plant("archive", "y.partial", "");
  // The sidecar and the stale .partial go with the song, and an empty engine id counts as none.
  EXPECT_EQ(delete_saved("archive", "y", "")->removed_files, 3u);
}

TEST_F(Library, ExportNames) {
  // Each case is a title, an id and the expected name. Characters from /:?"%*<>\| each become one
  // underscore. A .mid ending in any case is kept, while .midi gets .mid appended. A blank title
  // falls back to the id, and both blank give saved.mid.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"AC/DC: Back?", "1", "AC_DC_ Back_.mid"},
      {"My Song.MID", "1", "My Song.MID"},
      {"tune.midi", "1", "tune.midi.mid"},
      {"  ", "42", "42.mid"},
      {"", " ", "saved.mid"},
      {"a\"%*<>\\|b", "1", "a_______b.mid"}};
  for (const auto& [title, id, want] : cases) EXPECT_EQ(export_file_name(title, id), want) << title;

  plant("recorded", "r.mid", "MThd");
  plant("recorded", "r.json", R"({"title": "Stored"})");
  // A blank given title falls back to the stored sidecar title, while a non-blank one wins.
  EXPECT_EQ(export_saved("recorded", "r", std::nullopt, "  ")->suggested_file_name, "Stored.mid");
  EXPECT_EQ(export_saved("recorded", "r", std::nullopt, "Given")->suggested_file_name, "Given.mid");
  EXPECT_EQ(read(saved() / "recorded" / "r.json"), R"({"title": "Stored"})") << "export leaves the sidecar";
}

TEST_F(Library, ImportChecksAndEngineIds) {
  // The missing-id message names the source it was meant for.
  EXPECT_EQ(import_midi_bytes("local", " ", std::nullopt, b64("MThd"), std::nullopt).error(), "Missing local MIDI id");
  EXPECT_EQ(import_midi_bytes("recorded", "", std::nullopt, b64("MThd"), std::nullopt).error(),
            "Missing recorded MIDI id");
  EXPECT_EQ(import_midi_bytes("local", "h", std::nullopt, b64("<!DOCTYPE html>"), std::nullopt).error(),
            "File is not a MIDI (empty or HTML)");
  EXPECT_EQ(import_midi_bytes("local", "h", std::nullopt, "", std::nullopt).error(),
            "File is not a MIDI (empty or HTML)");
  // Invalid base64 is reported with the offending byte and its offset, and nothing is saved.
  EXPECT_EQ(import_midi_bytes("local", "h", std::nullopt, "TVRoZA=!", std::nullopt).error(),
            "Invalid MIDI base64: invalid byte 61 at offset 6");
  EXPECT_FALSE(fs::exists(saved() / "local" / "h.mid"));
  // Only empty or HTML bytes are refused; other content is stored as it is.
  EXPECT_TRUE(import_midi_bytes("local", "n", std::nullopt, b64("not midi, not html"), std::nullopt));

  std::string padded(1, ' ');  // blanks around the base64, which the import trims
  padded += b64("MThd");
  padded += '\n';
  auto with_engine = import_midi_bytes("local", "song", std::nullopt, padded, " basic-pitch-ort ");
  ASSERT_TRUE(with_engine) << with_engine.error();
  // The trimmed engine id is appended to the file stem after "__" and stored in the sidecar. A
  // blank engine id, as in the next call, counts as none.
  EXPECT_EQ(with_engine->file_name, "song__basic-pitch-ort.mid");
  EXPECT_EQ(read_search_sidecar(saved() / "local" / "song__basic-pitch-ort.json")->engine_id, "basic-pitch-ort");
  EXPECT_EQ(import_midi_bytes("local", "song", std::nullopt, b64("MThd"), "   ")->file_name, "song.mid");

  ASSERT_TRUE(import_midi_bytes("recorded", "take", std::nullopt, b64("MThd one"), std::nullopt));
  // Importing a recorded item again overwrites both the song and the sidecar title, and reports
  // the save as fresh.
  auto again = import_midi_bytes("recorded", "take", "Second", b64("MThd two"), std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->from_cache);
  EXPECT_EQ(read(saved() / "recorded" / "take.mid"), "MThd two");
  EXPECT_EQ(read_search_sidecar(saved() / "recorded" / "take.json")->title, "Second");
  ASSERT_TRUE(import_midi_bytes("recorded", "plain", std::nullopt, b64("MThd"), std::nullopt));
  // Without a title, the sidecar title is the id.
  EXPECT_EQ(read_search_sidecar(saved() / "recorded" / "plain.json")->title, "plain");
}

TEST_F(Library, IdsThatSanitiseAlikeStaySeparateItems) {
  const std::string a = debian_midi("after/after.mid"), b = debian_midi("after/cresc.mid");
  // Two Cyrillic ids whose file names sanitise alike must still be kept as two items, each opening
  // its own bytes.
  ASSERT_TRUE(import_midi_bytes("local", "Соната", std::nullopt, b64(a), std::nullopt));
  ASSERT_TRUE(import_midi_bytes("local", "Ноктюр", std::nullopt, b64(b), std::nullopt));
  auto list = list_saved();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(text(open_saved("local", "Соната", std::nullopt)->bytes), a);
  EXPECT_EQ(text(open_saved("local", "Ноктюр", std::nullopt)->bytes), b);
  for (const auto& item : *list) EXPECT_TRUE(open_saved(item.source, item.id, item.engine_id)) << item.file_name;
  // Deleting one removes its two files; the second delete finds nothing and leaves the other item
  // intact.
  EXPECT_EQ(delete_saved("local", "Ноктюр", std::nullopt)->removed_files, 2u);
  EXPECT_EQ(text(open_saved("local", "Соната", std::nullopt)->bytes), a);
  EXPECT_EQ(delete_saved("local", "Ноктюр", std::nullopt)->removed_files, 0u) << "never the other item";
}

TEST_F(Library, AnItemListedWithAnUpperCaseExtensionOpensExportsAndDeletes) {
  // An item planted with an upper-case extension must open, export and delete by the id the
  // listing gives.
  plant("bitmidi", "Song.MID", "MThd upper");
  auto list = list_saved();
  ASSERT_EQ(list->size(), 1u);
  const auto item = list->front();
  EXPECT_EQ(text(open_saved(item.source, item.id, item.engine_id)->bytes), "MThd upper");
  EXPECT_EQ(open_saved(item.source, item.id, item.engine_id)->file_name, "Song.MID");
  EXPECT_TRUE(export_saved(item.source, item.id, item.engine_id, std::nullopt));
  // Two files go, because the open above wrote a sidecar beside the song.
  EXPECT_EQ(delete_saved(item.source, item.id, item.engine_id)->removed_files, 2u);
  EXPECT_TRUE(list_saved()->empty());
}

}  // namespace
}  // namespace keyloft::library
