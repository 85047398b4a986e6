// asio allocates coroutine frames with its own operator new/delete pair;
// GCC 12 cannot see that and warns at the end of some coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "library_saved/download.hpp"

#include <algorithm>
#include <tuple>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/diagnostics.hpp"
#include "lib/files.hpp"
#include "library_store/store.hpp"
#include "lib/text.hpp"
#include "library_saved/commands.hpp"
#include "library_store/saved_items.hpp"
#include "shell/page_json.hpp"

namespace keyloft::library {

namespace fs = std::filesystem;

namespace {

// Only the text is lower-cased, so the suffix must be given in lower case: "Song.MID" matches
// ".mid".
bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return lower_case(text.substr(text.size() - suffix.size())) == suffix;
}

// Returns an empty string when the entry is not an object or the key is missing or not a string,
// so such entries fail the later name test.
std::string string_member(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool success(int status) { return status >= 200 && status <= 299; }

struct Download {
  std::string url;
  std::string file_name;
};

// Fetches archive_base/metadata/<id>, with the body capped at kMaxMetadataBytes. Errors are
// checked in order: client error, no head, non-2xx status, too large, other failure, and only then
// JSON parsing.
asio::awaitable<Result<nlohmann::json>> fetch_archive_item_metadata(http::Client& client, const CatalogSites& sites,
                                                                    const std::string& id, SaveTimeouts timeouts) {
  // (Named locals: GCC 12 mishandles temporaries inside a co_await expression.)
  std::string body;
  http::Request request{sites.archive_base + "/metadata/" + encode_path_segment(id), std::string(kSaveUserAgent),
                        timeouts.metadata, nullptr, kMaxMetadataBytes};
  http::HeadSink on_head = [](const http::Head& head) { return success(head.status); };
  http::BodySink on_body = [&body](std::span<const std::uint8_t> chunk) {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  auto got = co_await client.fetch(std::move(request), std::move(on_head), std::move(on_body));
  if (!got) co_return Err{"HTTP client error: " + got.error()};
  // With no head, the failure carries the only explanation of the outcome.
  if (!got->head) co_return Err{"Archive metadata error: " + got->failure->text};
  if (!success(got->head->status)) co_return Err{"Archive metadata HTTP " + http::status_text(got->head->status)};
  // The size limit is reported before other failures so an oversized body gets its own message.
  if (got->failure && got->failure->kind == http::FailureKind::TooLarge)
    co_return Err{http::too_large_text("Archive metadata", kMaxMetadataBytes)};
  if (got->failure) co_return Err{"Archive metadata invalid JSON"};
  auto read = shell::read_page_json(body);
  if (!read) co_return Err{shell::invalid_json_text("Archive metadata invalid JSON", read.fault)};
  co_return std::move(read.value);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> download_midi_bytes(http::Client& client, const std::string& url,
                                                                       SaveTimeouts timeouts) {
  http::Request request{url, std::string(kSaveUserAgent), timeouts.download, nullptr, kMaxMidiBytes};
  auto got = co_await http::fetch_all(client, std::move(request));
  if (!got) co_return Err{"HTTP client error: " + got.error()};
  const http::Outcome& outcome = got->outcome;
  if (!outcome.head) {
    switch (outcome.failure->kind) {
      case http::FailureKind::TimedOut:
        co_return Err{"Download timed out"};
      case http::FailureKind::Connect:
        co_return Err{"Network unavailable — cannot download MIDI"};
      case http::FailureKind::TooLarge:  // (comes after the head)
      case http::FailureKind::Other:
        co_return Err{"Download network error: " + outcome.failure->text};
    }
  }
  // After a head has arrived, too-large and read failures are reported before the status, so a
  // cut-off read reads as a read error even on a non-2xx answer.
  if (outcome.failure && outcome.failure->kind == http::FailureKind::TooLarge)
    co_return Err{http::too_large_text("Download", kMaxMidiBytes)};
  if (outcome.failure) co_return Err{"Download read error: " + outcome.failure->text};
  if (!success(outcome.head->status)) co_return Err{"Download HTTP " + http::status_text(outcome.head->status)};
  std::vector<std::uint8_t> bytes(got->body.begin(), got->body.end());
  // This rejects, for example, an HTML error page served with status 200.
  if (!is_plausible_midi(bytes)) co_return Err{"Downloaded file is not a MIDI (empty or HTML)"};
  co_return bytes;
}

// bitmidi needs no request: id "a b" gives base/uploads/a%20b.mid and the file name "a b.mid". Any
// other source goes through Archive metadata, since the caller admits only these two sources.
asio::awaitable<Result<Download>> resolve_catalog_download(http::Client& client, const CatalogSites& sites,
                                                           const std::string& source, const std::string& id,
                                                           SaveTimeouts timeouts) {
  if (source == "bitmidi") {
    Download bitmidi{sites.bitmidi_base + "/uploads/" + encode_path_segment(id) + ".mid", id + ".mid"};
    co_return bitmidi;
  }
  auto metadata = co_await fetch_archive_item_metadata(client, sites, id, timeouts);
  if (!metadata) co_return Err{metadata.error()};
  auto name = pick_archive_midi_file(*metadata);
  if (!name) co_return Err{name.error()};
  Download archive{sites.archive_base + "/download/" + encode_path_segment(id) + "/" + encode_archive_file_path(*name),
                   *name};
  co_return archive;
}

}  // namespace

// Unreserved characters are kept and every other byte becomes %XX in upper-case hex, so "é" gives
// "%C3%A9". Dots are escaped only in a segment made entirely of dots, so ".." gives "%2E%2E" and
// cannot act as path navigation, while "a.b" stays as it is.
std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool only_dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '~' || (c == '.' && !only_dots);
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Each '/'-separated part is encoded on its own and rejoined with '/'. So "dir/../a b.mid" gives
// "dir/%2E%2E/a%20b.mid", and an empty part stays empty: "a//b" stays "a//b".
std::string encode_archive_file_path(std::string_view name) {
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t slash = name.find('/', start);
    out += encode_path_segment(
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// Only names ending in .mid or .midi, in any case, are candidates. Since false sorts before true,
// entries whose format contains "midi" come first, then those with source "original". The stable
// sort keeps metadata order among ties. Example: b.mid (format Text), a.mid (MIDI, derivative) and
// c.midi (MIDI, original) → c.midi.
Result<std::string> pick_archive_midi_file(const nlohmann::json& metadata) {
  if (!metadata.is_object() || !metadata.contains("files") || !metadata["files"].is_array())
    return Err{"Archive item has no files list"};
  struct Candidate {
    bool not_midi_format;
    bool not_original;
    std::string name;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : metadata["files"]) {
    std::string name = string_member(entry, "name");
    if (!ends_with_nocase(name, ".mid") && !ends_with_nocase(name, ".midi")) continue;
    candidates.push_back({lower_case(string_member(entry, "format")).find("midi") == std::string::npos,
                          lower_case(string_member(entry, "source")) != "original", std::move(name)});
  }
  if (candidates.empty()) return Err{"No .mid/.midi file in Archive item"};
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.not_midi_format, a.not_original) < std::tie(b.not_midi_format, b.not_original);
  });
  return candidates.front().name;
}

asio::awaitable<Result<SavedMidiPayload>> save_catalog_item(http::Client& client, const CatalogSites& sites,
                                                            std::string source_in, std::string id_in,
                                                            std::optional<std::string> title_in,
                                                            SaveTimeouts timeouts) {
  // source is trimmed and lower-cased; id and title are trimmed; a missing title becomes empty.
  const std::string source = lower_case(trim(source_in));
  const std::string id(trim(id_in));
  const std::string title(title_in ? trim(*title_in) : std::string_view{});
  if (id.empty()) co_return Err{"Missing library item id"};
  if (source != "bitmidi" && source != "archive") co_return Err{"Unknown library source: " + source};
  {
    // The turn on the item's name is held only while no download runs.
    auto claim = claim_saved_item(source, id, std::nullopt);
    if (!claim) co_return Err{claim.error()};
    // Cached path: when the file already exists, the sidecar title is refreshed from the given
    // title, else the old sidecar's non-blank title, else the id. The stored bytes are then
    // returned with fromCache true and no network use.
    auto existing = read_saved_midi_file(claim->path);
    if (!existing) co_return Err{existing.error()};
    if (*existing) {
      std::string shown = title;
      if (shown.empty()) {
        auto sidecar = read_search_sidecar(sidecar_path_for(claim->path));
        shown = sidecar && sidecar->title && !trim(*sidecar->title).empty() ? *sidecar->title : id;
      }
      (void)write_search_sidecar(claim->path, source, id, shown, std::nullopt);
      SavedMidiPayload cached{std::move(**existing), payload_file_name(claim->path), true};
      co_return cached;
    }
  }
  // Network path: the URL is resolved first, then the bytes are downloaded, and the first error is
  // returned as it is.
  auto download = co_await resolve_catalog_download(client, sites, source, id, timeouts);
  if (!download) co_return Err{download.error()};
  auto bytes = co_await download_midi_bytes(client, download->url, timeouts);
  if (!bytes) co_return Err{bytes.error()};
  // Claimed again: another id of the same name may have been saved meanwhile.
  auto claim = claim_saved_item(source, id, std::nullopt);
  if (!claim) co_return Err{claim.error()};
  const fs::path& path = claim->path;
  // The callback writes the sidecar and always reports success.
  auto written = write_saved_item(path, *bytes, [&] {
    // A sidecar that cannot be written does not keep the song from the library.
    (void)write_search_sidecar(path, source, id, title.empty() ? id : title, std::nullopt);
    return Result<void>{};
  });
  // A failed write removes both the file and its partial file and logs the error, but the
  // downloaded bytes are still answered below.
  if (!written) {
    remove_file_if_exists(path);
    remove_file_if_exists(partial_path_for(path));
    diagnostic_line("library save write failed: " + written.error());
  }
  // fileName comes from the download (id.mid or the Archive file name), not from the claimed path.
  SavedMidiPayload fetched{std::move(*bytes), download->file_name, false};
  co_return fetched;
}

namespace commands {

// The network work runs in this task itself rather than on the blocking pool, using the default
// client and the timeouts' default value.
asio::awaitable<shell::Answer> save_midi(const CommandArgs& args, shell::AppHandle&) {
  auto source = args.text("source");
  auto id = args.text("id");
  auto title = args.text_or_null("title");
  // The catalogue sites are read once per command and shared by every request it makes.
  const CatalogSites sites = catalog_sites();
  auto saved =
      co_await save_catalog_item(http::default_client(), sites, std::move(source), std::move(id), std::move(title));
  co_return saved ? shell::Answer::success(to_json(*saved)) : shell::Answer::failure(saved.error());
}

}  // namespace commands

}  // namespace keyloft::library
