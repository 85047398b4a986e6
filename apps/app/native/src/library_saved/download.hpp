#pragma once
// Saving a catalogue search result (a BitMidi song or an Internet Archive
// item) into the library: answered from disk when already saved, otherwise
// fetched from the catalogue's site (for the Internet Archive after reading
// the item's metadata to choose its MIDI file), written with its sidecar,
// and answered. Runs in its task: the requests are awaited, the file work is
// inline on the task's worker.
//
// Ids and file names travel percent-encoded as path segments, so an id with
// "/", "?", "#", "%" or a dot segment cannot change the request.
//
// Error texts: "Missing library item id", "Unknown library source: {}",
// "HTTP client error: {}", "Archive metadata error: {}", "Archive metadata
// HTTP {}", "Archive metadata invalid JSON", "Archive item has no files
// list", "No .mid/.midi file in Archive item", "Download timed out",
// "Network unavailable — cannot download MIDI", "Download network error: {}",
// "Download read error: {}", "Download HTTP {}", "Downloaded file is not a
// MIDI (empty or HTML)", "Archive metadata too large (over 16 MB)",
// "Download too large (over 32 MB)", "Archive metadata invalid JSON (nested
// too deeply)", and the store's. A failed write is no error: the
// line "library save write failed: {}" goes to standard error and the bytes
// are answered.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "lib/args.hpp"
#include "lib/result.hpp"
#include "library_saved/library.hpp"
#include "library_store/catalog_sites.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft::library {

inline constexpr std::string_view kSaveUserAgent = "keyloft/0.1 (desktop; MIDI library saved)";

// A catalogue MIDI file is some kilobytes, a long piano piece some hundred;
// an Archive item's metadata lists its files. Bodies past these are refused
// as they arrive.
inline constexpr std::uint64_t kMaxMidiBytes = 32'000'000;
inline constexpr std::uint64_t kMaxMetadataBytes = 16'000'000;

struct SaveTimeouts {
  std::chrono::milliseconds metadata{30'000};
  std::chrono::milliseconds download{60'000};
};

asio::awaitable<Result<SavedMidiPayload>> save_catalog_item(http::Client& client, const CatalogSites& sites,
                                                            std::string source, std::string id,
                                                            std::optional<std::string> title,
                                                            SaveTimeouts timeouts = {});

// The Internet Archive file to take: names ending ".mid"/".midi" (any case),
// MIDI format before others, then original before derived, document order.
Result<std::string> pick_archive_midi_file(const nlohmann::json& metadata);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX"; a
// segment that is only dots has them encoded too.
std::string encode_path_segment(std::string_view segment);
// encode_path_segment of each "/"-separated part, joined with "/".
std::string encode_archive_file_path(std::string_view name);

namespace commands {
// source, id, title? -> {base64, fileName, fromCache}
asio::awaitable<shell::Answer> save_midi(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

}  // namespace keyloft::library
