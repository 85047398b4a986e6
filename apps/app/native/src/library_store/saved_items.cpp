#include "library_store/store.hpp"
#include "library_store/saved_items.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/files.hpp"
#include "library_store/store.hpp"
#include "lib/text.hpp"
#include "library_store/sidecar_json.hpp"
#include "library_store/youtube_sidecar.hpp"

namespace keyloft::library {

namespace fs = std::filesystem;

namespace {

std::string id_digest(std::string_view id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string item_file_name(std::string_view id, std::optional<std::string_view> engine_id, std::string_view tag) {
  std::string name = sanitize_path_component(id);
  if (!tag.empty()) name.append("~").append(tag);
  if (engine_id && !engine_id->empty()) name.append("__").append(sanitize_path_component(*engine_id));
  return name + ".mid";
}

Result<fs::path> source_folder(std::string_view source) {
  auto root = saved_midi_root();
  if (!root) return Err{root.error()};
  fs::path folder = *root / std::string(source);
  if (auto made = make_real_dir(*root); !made) return Err{made.error()};
  if (auto made = make_real_dir(folder); !made) return Err{made.error()};
  return folder;
}

// A regular file itself, not a link to one.
bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string errno_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// One lock per plain item name (source folder and sanitised stem): every id
// that sanitises to that name takes turns on it.
KeyedMutex& item_name_turns() {
  static KeyedMutex turns;
  return turns;
}

// The existing file for `path` ("x.mid"), allowing any letter case in the
// extension; nullopt when there is none.
std::optional<fs::path> existing_variant(const fs::path& path) {
  if (is_regular(path)) return path;
  const std::string stem = path.stem().string();
  for (int mask = 1; mask < 8; ++mask) {
    std::string ext = ".mid";
    for (int k = 0; k < 3; ++k)
      if (mask & (1 << k)) ext[1 + k] = static_cast<char>(ext[1 + k] - 'a' + 'A');
    fs::path candidate = path.parent_path() / (stem + ext);
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

// Nothing of that name (a link or a folder takes the name too), and no
// item file under it in another letter case.
bool name_is_free(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT && !existing_variant(path);
}

// The id that the sidecar beside `item` names, when it names one.
std::optional<std::string> sidecar_id(std::string_view source, const fs::path& item) {
  if (source == kYoutubeSource) {
    auto s = read_youtube_sidecar(item);
    return s && s->video_id && !s->video_id->empty() ? s->video_id : std::nullopt;
  }
  auto s = read_search_sidecar(sidecar_path_for(item));
  return s && s->id && !s->id->empty() ? s->id : std::nullopt;
}

// The item's own file name: id (and engine id) as they stand, when that is
// one file name. A file of that name without a sidecar is the item's: it is
// how the list names a file that has no record.
std::optional<std::string> own_file_name(std::string_view id, std::optional<std::string_view> engine_id) {
  std::string name(id);
  if (engine_id && !engine_id->empty()) name.append("__").append(*engine_id);
  name += ".mid";
  if (id.empty() || name.size() > NAME_MAX || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::nullopt;
  return name;
}

// Alike ids whose tags clash too take the next tagged names: "~<tag>-2", ...
constexpr int kTaggedNames = 16;

std::string tag_for(std::string_view id, int n) {
  std::string tag = id_digest(id);
  if (n > 0) tag.append("-").append(std::to_string(n + 1));
  return tag;
}

// Where (source, id, engine id) is: the file whose sidecar names the id (a
// file that only looks alike never is), else the file that bears exactly
// the id's own name without naming another owner; not found: the first
// free name, plain then tagged.
struct Located {
  fs::path path;
  bool found = false;
};

Result<Located> find_saved_item(std::string_view source, std::string_view id,
                                std::optional<std::string_view> engine_id) {
  if (engine_id && engine_id->empty()) engine_id.reset();
  auto plain = saved_item_path(source, id, engine_id);
  if (!plain) return Err{plain.error()};
  const fs::path folder = plain->parent_path();
  const auto own = own_file_name(id, engine_id);

  // The names this item may have been given; new files get only the
  // sanitised ones.
  std::vector<std::pair<fs::path, bool>> names;
  if (own && *own != plain->filename().string()) names.emplace_back(folder / *own, false);
  names.emplace_back(*plain, true);
  for (int n = 0; n < kTaggedNames; ++n)
    names.emplace_back(folder / item_file_name(id, engine_id, tag_for(id, n)), true);

  std::optional<fs::path> by_name, free;
  for (const auto& [name, writable] : names) {
    if (auto file = existing_variant(name)) {
      auto owner = sidecar_id(source, *file);
      if (owner && *owner == id) return Located{*file, true};
      if (!owner && own && file->stem().string() + ".mid" == *own && !by_name) by_name = *file;
    } else if (writable && !free && name_is_free(name)) {
      free = name;
    }
  }
  if (by_name) return Located{*by_name, true};
  if (free) return Located{*free, false};
  return Err{std::string(store_errors::kSavedTempCreateFailed) + errno_message(EEXIST)};
}

}  // namespace

bool is_library_source(std::string_view source) {
  return std::find(kSources.begin(), kSources.end(), source) != kSources.end();
}

Result<fs::path> saved_item_path(std::string_view source, std::string_view id,
                                 std::optional<std::string_view> engine_id) {
  auto folder = source_folder(source);
  if (!folder) return Err{folder.error()};
  return *folder / item_file_name(id, engine_id, {});
}

Result<fs::path> saved_youtube_item_path(std::string_view id, std::optional<std::string_view> engine_id) {
  return saved_item_path(kYoutubeSource, id, engine_id);
}

Result<fs::path> locate_saved_item(std::string_view source, std::string_view id,
                                   std::optional<std::string_view> engine_id) {
  auto located = find_saved_item(source, id, engine_id);
  if (!located) return Err{located.error()};
  return std::move(located->path);
}

Result<SavedItemClaim> claim_saved_item(std::string_view source, std::string_view id,
                                        std::optional<std::string_view> engine_id) {
  auto plain = saved_item_path(source, id, engine_id);
  if (!plain) return Err{plain.error()};
  auto turn = item_name_turns().lock(plain->string());
  auto located = find_saved_item(source, id, engine_id);
  if (!located) return Err{located.error()};
  return SavedItemClaim{std::move(located->path), located->found, std::move(turn)};
}

std::string item_revision(const struct stat& st) {
  return std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::optional<std::string> item_revision(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return item_revision(st);
}

Result<void> write_saved_item(const fs::path& path, std::span<const std::uint8_t> bytes,
                              const std::function<Result<void>()>& write_sidecar) {
  if (auto sidecar = write_sidecar(); !sidecar) return sidecar;
  return write_saved_file(path, bytes);
}

bool is_plausible_midi(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  std::string head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 64));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (head.find("<!doctype") != std::string::npos) return false;
  return !trim(head).starts_with("<html");
}

Result<std::optional<std::vector<std::uint8_t>>> read_saved_midi_file(const fs::path& path) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  // Only a regular file inside the library: a link (to a file elsewhere, to
  // another item, to a device), a FIFO or a folder is no item.
  if (!is_regular(path)) return Bytes{};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return Bytes{};  // replaced since
    return Err{"Saved MIDI read failed: " + errno_message(errno)};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{"Saved MIDI stat failed: " + errno_message(errno)};
  if (!S_ISREG(st.st_mode)) return Bytes{};
  if (st.st_size == 0) {
    remove_file_if_exists(path);
    return Bytes{};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{"Saved MIDI read failed: " + errno_message(errno)};
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (!is_plausible_midi(bytes)) {
    remove_file_if_exists(path);
    return Bytes{};
  }
  return Bytes{std::move(bytes)};
}

fs::path sidecar_path_for(const fs::path& item_path) {
  fs::path path = item_path;
  path.replace_extension("json");
  return path;
}

std::optional<SearchSidecar> parse_search_sidecar(std::string_view text) {
  auto object = parse_sidecar_object(text);
  if (!object) return std::nullopt;
  bool ok = true;
  SearchSidecar sidecar{sidecar_text(*object, "engineId", ok), sidecar_text(*object, "id", ok),
                        sidecar_millis(*object, "openedAt", ok), sidecar_text(*object, "source", ok),
                        sidecar_text(*object, "title", ok)};
  if (!ok) return std::nullopt;
  return sidecar;
}

std::optional<SearchSidecar> read_search_sidecar(const fs::path& sidecar_path) {
  auto text = read_sidecar_text(sidecar_path);
  if (!text) return std::nullopt;
  return parse_search_sidecar(*text);
}

Result<void> write_search_sidecar(const fs::path& item_path, std::string_view source, std::string_view id,
                                  std::optional<std::string_view> title, std::optional<std::string_view> engine_id) {
  std::string shown(title ? trim(*title) : std::string_view{});
  if (shown.empty()) {
    const std::string stem = item_path.stem().string();
    shown = is_valid_utf8(stem) ? stem : std::string(id);
  }
  nlohmann::json record = nlohmann::json::object();
  record["title"] = shown;
  record["source"] = std::string(source);
  record["id"] = std::string(id);
  record["openedAt"] = now_millis();
  nlohmann::json& engine = engine_id_entry(record);
  if (engine_id && !engine_id->empty()) engine = std::string(*engine_id);
  return write_json_pretty(sidecar_path_for(item_path), record);
}

std::pair<std::string, std::optional<std::string>> split_saved_stem(std::string_view stem) {
  auto at = stem.find("__");
  if (at == std::string_view::npos || at == 0 || at + 2 >= stem.size()) return {std::string(stem), std::nullopt};
  return {std::string(stem.substr(0, at)), std::string(stem.substr(at + 2))};
}

std::uint64_t file_mtime_millis(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string payload_file_name(const fs::path& path) {
  std::string name = path.filename().string();
  return !name.empty() && is_valid_utf8(name) ? name : "saved.mid";
}

}  // namespace keyloft::library
