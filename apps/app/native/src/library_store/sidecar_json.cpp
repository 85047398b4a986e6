/*
 * Reads sidecar records strictly: a size-capped file read, a parse that rejects a repeated key in
 * any object, and typed member readers that report a wrong type through a shared ok flag.
 */
#include "library_store/sidecar_json.hpp"

#include <chrono>
#include <set>
#include <vector>

#include "lib/files.hpp"

namespace keyloft::library {

std::optional<std::string> read_sidecar_text(const std::filesystem::path& path) {
  return read_small_regular_file(path, kSidecarMaxBytes);
}

std::optional<nlohmann::json> parse_sidecar_object(std::string_view text) {
  // One key set per object still open, so a name repeated in a nested object does not clash with
  // its parent's.
  std::vector<std::set<std::string>> seen;  // member names per open object
  bool duplicate = false;
  auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && !seen.empty() && !seen.back().insert(value.get<std::string>()).second) duplicate = true;
    return true;
  };
  // Without exceptions a syntax error yields a discarded value; the callback returns true so every
  // parsed value is kept.
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> sidecar_text(const nlohmann::json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::uint64_t> sidecar_millis(const nlohmann::json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // "-0" parses as a signed integer zero, so it is read as 0 rather than rejected.
  if (it->is_number_integer() && it->get<std::int64_t>() == 0) return 0;  // "-0"
  ok = false;  // negative, fractional, too large for 64 bits, or not a number
  return std::nullopt;
}

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 rather than wrapping in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace keyloft::library
