/*
 * Locates, checks, reads, sizes and deletes the Transkun model files under the app cache.
 * transkun_model_dir only computes the path, while ensure_transkun_model_dir also creates the
 * folder. Lookups by name go through find_model_file and transkun_file_is_valid before any file is
 * opened or read. A file is valid when it is a regular file of exactly the table's size and, if
 * small enough, its content is neither an HTML page nor an LFS pointer.
 */
#include "video/amt_engine_cache/model_files.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "lib/files.hpp"
#include "lib/text.hpp"
#include "video/youtube_errors/reasons.hpp"

namespace keyloft::amt_engine_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLfsVersionLine = "version https://git-lfs.github.com/spec/v1";
// Pins the length of the prefix compared against the start of a file.
static_assert(kLfsVersionLine.size() == 42);

Err failed() { return Err{std::string(youtube_errors::kFailed)}; }
Err unusable() { return Err{std::string(youtube_errors::kAmtEngine)}; }

// The shape that status and delete both answer with: whether the files are present and their byte
// count.
nlohmann::ordered_json status(bool present, std::uint64_t bytes) {
  nlohmann::ordered_json answer;
  answer["present"] = present;
  answer["bytes"] = bytes;
  return answer;
}

}  // namespace

Result<fs::path> transkun_model_dir() {
  auto cache = app_cache_dir();
  if (!cache) return failed();
  return *cache / cache_layout::kAmtEngines / "transkun";
}

Result<fs::path> ensure_transkun_model_dir() {
  auto dir = transkun_model_dir();
  if (!dir) return dir;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return failed();
  return dir;
}

bool looks_like_html(std::string_view bytes) {
  // Only the first 64 bytes are looked at, lower-cased, so "<!DOCTYPE" matches anywhere within
  // them.
  std::string head = lower_case(utf8_lossy(bytes.substr(0, 64)));
  if (head.find("<!doctype") != std::string::npos) return true;
  // "<html" counts only when it opens the text after trimming whitespace.
  std::string_view rest = trim(head);
  return rest.size() >= 5 && rest.starts_with("<html");
}

bool starts_with_lfs_pointer(std::string_view bytes) { return bytes.starts_with(kLfsVersionLine); }

bool transkun_file_is_valid(const fs::path& path, std::uint64_t expected_size) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(path, ec);
  if (ec || size != expected_size) return false;
  // Files above kContentCheckedUpTo are accepted on size alone. Smaller ones are read whole and
  // sniffed.
  if (expected_size > kContentCheckedUpTo) return true;
  auto bytes = read_whole_file(path);
  return bytes && !looks_like_html(*bytes) && !starts_with_lfs_pointer(*bytes);
}

const TranskunModelFile* find_model_file(std::string_view name) {
  for (const auto& file : kTranskunModelFiles)
    if (file.name == name) return &file;
  return nullptr;
}

Result<fs::path> transkun_file_path(std::string_view name) {
  const TranskunModelFile* file = find_model_file(name);
  // Names outside the table are refused before any path is built, so only the table's names ever
  // form a path.
  if (file == nullptr) return unusable();
  auto dir = ensure_transkun_model_dir();
  if (!dir) return Err{dir.error()};
  fs::path path = *dir / file->name;
  if (!transkun_file_is_valid(path, file->size)) return unusable();
  return path;
}

Result<shell::FileHandle> open_transkun_file(std::string_view name) {
  auto path = transkun_file_path(name);
  if (!path) return Err{path.error()};
  shell::FileHandle file(open_regular_file_beneath(path->parent_path(), path->filename()));
  if (!file) return unusable();
  return file;
}

Result<nlohmann::ordered_json> read_transkun_file(std::string_view name) {
  auto path = transkun_file_path(name);
  if (!path) return Err{path.error()};
  auto bytes = read_whole_file(*path);
  if (!bytes) return unusable();
  nlohmann::ordered_json answer;
  answer["base64"] = encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  answer["byteLength"] = bytes->size();
  return answer;
}

Result<nlohmann::ordered_json> transkun_status() {
  auto dir = transkun_model_dir();
  if (!dir) return Err{dir.error()};
  std::error_code ec;
  // A missing folder answers not present with 0 bytes. Otherwise present is true only when the
  // folder holds at least one byte.
  if (!fs::exists(fs::status(*dir, ec))) return status(false, 0);
  std::uint64_t bytes = dir_size_bytes(*dir);
  return status(bytes > 0, bytes);
}

Result<nlohmann::ordered_json> delete_transkun() {
  auto dir = transkun_model_dir();
  if (!dir) return Err{dir.error()};
  std::error_code ec;
  // Deleting an absent folder also succeeds and returns the same empty status.
  if (fs::exists(fs::status(*dir, ec))) {
    fs::remove_all(*dir, ec);
    if (ec) return failed();
  }
  return status(false, 0);
}

}  // namespace keyloft::amt_engine_cache
