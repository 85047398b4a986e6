/*
 * Stores and reads transcribed MIDI per video and engine in the library's saved-MIDI folder, and
 * serves downloaded audio from the application cache. MIDI calls resolve the item's path through
 * the library lookup, then hold that path's turn in a process-wide keyed mutex, so a read or write
 * of one item never overlaps another. MIDI comes in and goes out as base64 in a JSON answer. Audio
 * is opened beneath the cache folder and answered as base64 only up to kMaxAudioAnswerBytes. Size
 * and clear act only on the audio folder and the YouTube MIDI folder.
 */
#include "video/youtube_amt/video_cache.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "lib/files.hpp"
#include "lib/numeric.hpp"
#include "lib/keyed_mutex.hpp"
#include "lib/text.hpp"
#include "library_store/store.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/youtube_sidecar.hpp"
#include "video/youtube_errors/reasons.hpp"

namespace keyloft::youtube_amt {

namespace fs = std::filesystem;

namespace {

Err failed() { return Err{std::string(youtube_errors::kFailed)}; }

// Blank means empty after trimming, so white space alone counts as blank.
bool blank(std::string_view text) { return trim(text).empty(); }

// The size comes from the open descriptor, so it is the size of the file actually opened.
std::optional<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// One stored file's reads and writes take turns (keyed by its path).
KeyedMutex& stem_turns() {
  // A function-local static gives one mutex map for the whole process, made on first use.
  static KeyedMutex turns;
  return turns;
}

std::string to_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

nlohmann::ordered_json midi_answer(std::string base64, const fs::path& path, std::string_view video_id,
                                   std::string_view engine_id, bool from_cache) {
  const std::string file_name = path.filename().string();
  nlohmann::ordered_json answer;
  answer["base64"] = std::move(base64);
  answer["path"] = utf8_lossy(path.string());
  answer["videoId"] = std::string(video_id);
  // A file name that is empty or not valid UTF-8 becomes "youtube.mid", so the JSON holds valid
  // text; the path goes through utf8_lossy for the same reason.
  answer["fileName"] = is_valid_utf8(file_name) && !file_name.empty() ? file_name : std::string("youtube.mid");
  answer["engineId"] = std::string(engine_id);
  answer["fromCache"] = from_cache;
  return answer;
}

struct CacheDirs {
  fs::path audio, midi;
};

// If either folder is unknown, the whole call fails with youtube:failed.
Result<CacheDirs> youtube_cache_dirs() {
  auto cache = app_cache_dir();
  if (!cache) return failed();
  auto root = saved_midi_root();
  if (!root) return failed();
  return CacheDirs{*cache / store_layout::kYoutubeAudio, *root / library::kYoutubeSource};
}

}  // namespace

// Fourteen bytes is the MIDI header chunk: "MThd", a 4-byte length and 6 bytes of data.
bool passes_midi_check(std::string_view bytes) { return bytes.size() >= 14 && bytes.starts_with("MThd"); }

Result<fs::path> youtube_midi_path(std::string_view video_id, std::string_view engine_id) {
  // The library's own lookup, so that its list, open and delete find the
  // same file (ids that sanitise alike get names of their own there).
  auto path = library::locate_saved_item(library::kYoutubeSource, video_id, engine_id);
  if (!path) return failed();
  return path;
}

Result<nlohmann::ordered_json> read_midi(std::string_view video_id, std::string_view engine_id,
                                         std::optional<std::string_view> title) {
  if (blank(video_id) || blank(engine_id)) return failed();
  auto path = youtube_midi_path(video_id, engine_id);
  if (!path) return Err{path.error()};
  // The lock is held until return, covering the read, the removal of a bad file and the sidecar
  // refresh.
  auto turn = stem_turns().lock(path->string());
  // The library's own read: a link or other non-file is no stored MIDI.
  auto read = library::read_saved_midi_file(*path);
  if (!read) return failed();
  // An empty inner optional means no stored file, which answers null rather than an error.
  if (!*read) return nlohmann::ordered_json(nullptr);
  const std::vector<std::uint8_t>& bytes = **read;
  if (!passes_midi_check(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    // Not a MIDI file: the caller transcribes again.
    remove_file_if_exists(*path);
    return nlohmann::ordered_json(nullptr);
  }
  (void)library::refresh_youtube_sidecar(*path, video_id, engine_id, title);
  return midi_answer(encode_base64(bytes), *path, video_id, engine_id, true);
}

Result<nlohmann::ordered_json> write_midi(std::string_view video_id, std::string_view engine_id,
                                          std::string_view base64, std::optional<std::string_view> title) {
  if (blank(video_id) || blank(engine_id)) return failed();
  // Trimming accepts blanks and newlines around the base64, and the answer echoes the trimmed text
  // instead of re-encoding it.
  const std::string_view text = trim(base64);
  auto bytes = decode_base64(text);
  if (!bytes) return failed();
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // All checks run before the lock and before any disk change, so bad input leaves an existing
  // item untouched.
  if (!passes_midi_check(view)) return failed();
  auto path = youtube_midi_path(video_id, engine_id);
  if (!path) return Err{path.error()};

  auto turn = stem_turns().lock(path->string());
  // The old file and any partial are removed first, and both again on failure, so a failed write
  // leaves no item at all, neither old nor new.
  remove_file_if_exists(*path);
  remove_file_if_exists(partial_path_for(*path));
  if (!write_saved_file(*path, *bytes)) {
    remove_file_if_exists(*path);
    remove_file_if_exists(partial_path_for(*path));
    return failed();
  }
  (void)library::write_youtube_sidecar(*path, video_id, engine_id, title ? trim(*title) : std::string_view());
  return midi_answer(std::string(text), *path, video_id, engine_id, false);
}

Result<shell::FileHandle> open_audio_file(std::string_view video_id) {
  if (blank(video_id)) return failed();
  auto cache = app_cache_dir();
  if (!cache) return failed();
  const fs::path inside = fs::path(store_layout::kYoutubeAudio) / sanitize_path_component(video_id) / "audio.wav";
  shell::FileHandle file(open_regular_file_beneath(*cache, inside));
  // An unknown size counts as 0, so both an empty file and an fstat failure fail.
  if (!file || file_size(file.get()).value_or(0) == 0) return failed();
  return file;
}

Result<nlohmann::ordered_json> read_audio(std::string_view video_id) {
  auto file = open_audio_file(video_id);
  if (!file) return Err{file.error()};
  const auto size = file_size(file->get());
  if (!size) return failed();
  // An oversized file gets its own error, unlike the youtube:failed of the other refusals.
  if (*size > kMaxAudioAnswerBytes) return Err{std::string(kAudioTooLargeForAnswer)};
  auto bytes = read_open_file(file->get(), static_cast<std::size_t>(*size));
  // An empty read fails even though the size above was non-zero.
  if (!bytes || bytes->empty()) return failed();
  nlohmann::ordered_json answer;
  answer["base64"] = to_base64(*bytes);
  answer["videoId"] = std::string(video_id);
  return answer;
}

Result<nlohmann::ordered_json> cache_size() {
  auto dirs = youtube_cache_dirs();
  if (!dirs) return Err{dirs.error()};
  nlohmann::ordered_json answer;
  // The saturating add keeps a huge total from wrapping around.
  answer["bytes"] = saturating_add(dir_size_bytes(dirs->audio), dir_size_bytes(dirs->midi));
  return answer;
}

Result<bool> remove_dir_if_present(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  // A status error or a missing folder counts as not removed rather than as a failure.
  if (ec || !fs::exists(st)) return false;
  fs::remove_all(path, ec);
  if (ec) return failed();
  return true;
}

Result<nlohmann::ordered_json> clear_cache() {
  auto dirs = youtube_cache_dirs();
  if (!dirs) return Err{dirs.error()};
  int removed = 0;
  // The audio folder goes first; a failure there returns before the MIDI folder is touched.
  for (const fs::path* dir : {&dirs->audio, &dirs->midi}) {
    auto gone = remove_dir_if_present(*dir);
    if (!gone) return Err{gone.error()};
    removed += *gone ? 1 : 0;
  }
  nlohmann::ordered_json answer;
  answer["removedDirs"] = removed;
  return answer;
}

}  // namespace keyloft::youtube_amt
