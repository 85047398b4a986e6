#pragma once
// Reading JSON text that comes from a page (command arguments, event
// payloads, channel arguments, the options header of a byte call). Pages are
// not trusted: the nesting depth is bounded here, once, so every later walk
// of the value (copies, conversions to ordered_json, dump) recurses at most
// kMaxPageJsonDepth levels and cannot run the stack out. Any thread.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace keyloft::shell {

// Far beyond any real argument; a hostile page gets an error instead.
inline constexpr std::size_t kMaxPageJsonDepth = 256;

enum class PageJsonFault { none, invalid, too_deep };

struct PageJson {
  nlohmann::json value;  // discarded unless fault == none
  PageJsonFault fault = PageJsonFault::none;
  explicit operator bool() const { return fault == PageJsonFault::none; }
};

// Parses `text` (UTF-8 JSON) with the depth bound; the parse itself never
// recurses.
PageJson read_page_json(std::string_view text);

}  // namespace keyloft::shell
