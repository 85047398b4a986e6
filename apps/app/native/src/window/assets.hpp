#pragma once
// The embedded asset table: every file of the pages' build output, stored
// Brotli-compressed and looked up by its exact absolute path ("/index.html").
// Tables are generated at build time by kl_assetgen (see CMakeLists.txt).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft::shell {

struct AssetEntry {
  const char* path;           // "/index.html"
  const unsigned char* data;  // Brotli stream
  std::size_t stored_size;
  std::size_t size;  // unpacked size
};

// Entries sorted by path (byte order) so lookup is a binary search.
struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;
};

const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// The unpacked bytes of `path`, or nullopt when the table has no such entry
// (or, which a correct build never produces, its stream is corrupt).
std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view path);

// The table path a request path names: escapes decoded, "/" (or nothing) as
// "/index.html". nullopt when an escape cannot be decoded (bad hex digits or
// a NUL byte): no asset has such a path, so the request is answered 404.
std::optional<std::string> asset_path_for(const char* request_path);

// Content type served for a path, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

// The table made from the pages' build output (linked in from kl_assets).
const AssetTable& page_assets();

}  // namespace keyloft::shell
