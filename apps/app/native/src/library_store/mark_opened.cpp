/*
 * Records that a saved item was opened now, sending video items to the video record and rewriting
 * the search record for every other source.
 */
#include <optional>
#include <string>

#include "library_store/saved_items.hpp"
#include "library_store/youtube_sidecar.hpp"

namespace keyloft::library {

Result<void> mark_opened(const SavedItem& item, std::optional<std::string_view> engine_id) {
  // An empty engine id counts as none.
  if (engine_id && engine_id->empty()) engine_id.reset();
  if (item.source == kYoutubeSource) return refresh_youtube_sidecar(item.path, item.id, engine_id, std::nullopt);
  auto sidecar = read_search_sidecar(sidecar_path_for(item.path));
  std::string title = sidecar && sidecar->title ? *sidecar->title : item.id;
  std::optional<std::string> engine;
  // A stored engine wins over the requested one; the request only fills a record that names none.
  if (sidecar && sidecar->engine_id && !sidecar->engine_id->empty()) {
    engine = sidecar->engine_id;
  } else if (engine_id) {
    engine = std::string(*engine_id);
  }
  return write_search_sidecar(item.path, item.source, item.id, title, engine);
}

}  // namespace keyloft::library
