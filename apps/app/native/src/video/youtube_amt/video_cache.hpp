#pragma once
// The per-video cache: the transcription of one video by one engine, stored
// as "midi-saved/youtube/<video id>__<engine id>.mid" with its sidecar
// record (so it is also the saved library's "youtube" source), the fetched
// sound track "youtube-audio/<video id>/audio.wav", and the size and
// clearing of both folders. Blocking; run on the pool.
//
// Ids are checked trimmed (a blank one fails) but used as given; both pass
// through sanitize_path_component. Reads and writes of one stored file take
// turns, so a write and its sidecar never interleave with another's.
//
// Errors: "youtube:failed"; read_audio of a file over kMaxAudioAnswerBytes
// answers kAudioTooLargeForAnswer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "shell/file_routes.hpp"

namespace keyloft::youtube_amt {

// A MIDI file as this cache accepts it: at least 14 bytes, starting "MThd".
bool passes_midi_check(std::string_view bytes);

// The stored file of (video, engine) in the library's "youtube" folder
// (created): "<video>__<engine>.mid", sanitised.
Result<std::filesystem::path> youtube_midi_path(std::string_view video_id, std::string_view engine_id);

// YoutubeMidiFile {base64, path, videoId, fileName, engineId, fromCache:
// true}, or null when nothing usable is stored (a stored file that fails the
// MIDI check is deleted).
Result<nlohmann::ordered_json> read_midi(std::string_view video_id, std::string_view engine_id,
                                         std::optional<std::string_view> title);
// Stores the MIDI file and its sidecar; YoutubeMidiFile with fromCache false.
Result<nlohmann::ordered_json> write_midi(std::string_view video_id, std::string_view engine_id,
                                          std::string_view base64, std::optional<std::string_view> title);
// The video's non-empty audio.wav, opened (the checks of every read): a
// regular file reached from the cache folder without a link, so neither
// the file nor the video's folder can lead out of the cache.
Result<shell::FileHandle> open_audio_file(std::string_view video_id);
// The largest audio.wav answered as base64 (about 24 s of CD sound): the
// page takes a base64 answer whole, and 8 MB already held a busy machine's
// page for most of a second (apps/app/bench/audio-answer-window.bench.mjs).
// A larger file is read through the file route, in slices; the pages always
// read it there.
inline constexpr std::uint64_t kMaxAudioAnswerBytes = 4ull << 20;
inline constexpr std::string_view kAudioTooLargeForAnswer =
    "youtube:failed · audio.wav over 4 MiB: fetch it from /__keyloft__/file/youtube-audio/<video id>";
// YoutubeAudioBytes {base64, videoId} of a non-empty audio.wav of at most
// kMaxAudioAnswerBytes.
Result<nlohmann::ordered_json> read_audio(std::string_view video_id);
// YoutubeCacheSize {bytes} of both folders.
Result<nlohmann::ordered_json> cache_size();
// YoutubeCacheClearResult {removedDirs}: the audio folder, then the MIDI folder.
Result<nlohmann::ordered_json> clear_cache();

// Removes the tree when the path exists: true when removed, false when it
// was missing.
Result<bool> remove_dir_if_present(const std::filesystem::path& path);

}  // namespace keyloft::youtube_amt
