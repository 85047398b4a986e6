#pragma once
// Reading yt-dlp's JSON entries (one per video).

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace keyloft::youtube_fetch {

// `is_live` is true, or `live_status` (any case) is "is_live",
// "is_upcoming" or "post_live".
inline bool is_live_entry(const nlohmann::json& entry) {
  if (auto it = entry.find("is_live"); it != entry.end() && it->is_boolean() && it->get<bool>()) return true;
  auto it = entry.find("live_status");
  if (it == entry.end() || !it->is_string()) return false;
  std::string status = lower_case(it->get_ref<const std::string&>());
  return status == "is_live" || status == "is_upcoming" || status == "post_live";
}

}  // namespace keyloft::youtube_fetch
