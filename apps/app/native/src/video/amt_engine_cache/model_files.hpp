#pragma once
// The transcription-model file cache on disk: the fixed table of the six
// Transkun files, their folder ("amt-engines/transkun" under the application
// cache directory), the validity check, and the read, status and delete
// operations the pages call. Blocking; run on the pool. No state besides
// the folder.
//
// Errors: "youtube:failed" (cache directory unknown, folder not creatable or
// removable), "youtube:amt_engine" (a name outside the table, an invalid or
// unreadable model file).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "shell/file_routes.hpp"

namespace keyloft::amt_engine_cache {

struct TranskunModelFile {
  std::string_view name;
  std::uint64_t size;
};

// In the order of every pass, answer and download.
inline constexpr std::array<TranskunModelFile, 6> kTranskunModelFiles{{
    {"transkun.onnx", 53391226},
    {"transkun-heads.onnx", 3422740},
    {"freq2mels.f32", 1876884},
    {"windows.f32", 98304},
    {"symbols.i32", 360},
    {"params.json", 237},
}};
// The denominator of every progress value.
inline constexpr std::uint64_t kTranskunTotalBytes = 58789751;

// Files larger than this are checked by size alone.
inline constexpr std::uint64_t kContentCheckedUpTo = 4096;

// The application cache directory + "amt-engines/transkun"; creates nothing.
Result<std::filesystem::path> transkun_model_dir();
// The same, created with its parents.
Result<std::filesystem::path> ensure_transkun_model_dir();

// A regular file (links followed) of exactly the expected size; a small
// file (up to kContentCheckedUpTo) must also not hold an HTML page or a Git
// LFS pointer.
bool transkun_file_is_valid(const std::filesystem::path& path, std::uint64_t expected_size);

// The first 64 bytes, lower-cased, hold "<!doctype", or start (after white
// space) with "<html".
bool looks_like_html(std::string_view bytes);
// The first line of every Git LFS pointer file.
bool starts_with_lfs_pointer(std::string_view bytes);

// The entry of the table with exactly this name, or null.
const TranskunModelFile* find_model_file(std::string_view name);

// The path of one valid table file (the checks of every read).
Result<std::filesystem::path> transkun_file_path(std::string_view name);
// The same file, opened for the file route (a link at its name is refused).
Result<shell::FileHandle> open_transkun_file(std::string_view name);
// TranskunFileContent {base64, byteLength} of one valid table file.
Result<nlohmann::ordered_json> read_transkun_file(std::string_view name);
// TranskunModelStatus {present, bytes}: the folder's size, files not checked.
Result<nlohmann::ordered_json> transkun_status();
// Removes the folder; answers {present: false, bytes: 0}.
Result<nlohmann::ordered_json> delete_transkun();

}  // namespace keyloft::amt_engine_cache
