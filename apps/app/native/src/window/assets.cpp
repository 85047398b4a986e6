/*
 * Serves the embedded asset table: asset_path_for turns a request path into a table path,
 * find_asset finds that path by binary search, load_asset unpacks the entry it finds, and
 * mime_type_for picks a content type from the path's extension. The functions share no state and
 * only read the table they are given.
 */
#include "window/assets.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "window/brotli_codec.hpp"

namespace keyloft::shell {

// lower_bound needs the entries sorted in the order string_view compares paths; it stops at the
// first entry not less than path, so a missing path lands on a neighbour, and the equality check
// turns that into nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* end = table.entries + table.count;
  const AssetEntry* it = std::lower_bound(
      table.entries, end, path, [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  return (it != end && std::string_view(it->path) == path) ? it : nullptr;
}

std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* entry = find_asset(table, path);
  if (!entry) return std::nullopt;
  // The stored size bounds the stream, and the unpacked size must match exactly; a stream that
  // unpacks to any other size gives nullopt.
  return brotli_decompress({entry->data, entry->stored_size}, entry->size);
}

std::optional<std::string> asset_path_for(const char* request_path) {
  // A null or empty request path is treated like the root.
  if (!request_path || !*request_path) return "/index.html";
  gchar* decoded = g_uri_unescape_string(request_path, nullptr);
  if (!decoded) return std::nullopt;
  // The decoded text is copied before g_free releases GLib's buffer.
  std::string path = decoded;
  g_free(decoded);
  // Only the exact root becomes the index; "/dir/" stays as it is and finds nothing unless the
  // table holds that path.
  if (path == "/") path = "/index.html";
  return path;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
      {"mid", "audio/midi"},
      {"midi", "audio/midi"},
      {"webmanifest", "application/manifest+json"},
  }};
  // The dot must come after the last slash, so "/a.b/c" counts as having no extension and gets the
  // generic type.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view ext = path.substr(dot + 1);
  for (const auto& [e, type] : kTypes) {
    // Only the request's ASCII capitals are folded to lower case (OR 0x20), so "/LOGO.PNG" matches
    // "png"; the extensions in the list are already lower case.
    if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
          return a == (b | (b >= 'A' && b <= 'Z' ? 0x20 : 0));
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace keyloft::shell
