#pragma once
// Reading JSON text that comes from outside the program: a page (command
// arguments, event payloads, channel arguments, the options header of a byte
// call), a server's answer or a tool's output. None is trusted: the nesting
// depth is bounded here, once, so every later walk of the value (copies,
// conversions to ordered_json, dump) recurses at most kMaxPageJsonDepth
// levels and cannot run the stack out. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace keyloft::shell {

// Far beyond any real argument; a hostile page gets an error instead.
inline constexpr std::size_t kMaxPageJsonDepth = 256;

enum class PageJsonFault { none, invalid, too_deep };

template <class Json>
struct BasicPageJson {
  Json value;  // discarded unless fault == none
  PageJsonFault fault = PageJsonFault::none;
  explicit operator bool() const { return fault == PageJsonFault::none; }
};
using PageJson = BasicPageJson<nlohmann::json>;
using OrderedPageJson = BasicPageJson<nlohmann::ordered_json>;

// Parses `text` (UTF-8 JSON) with the depth bound; the parse itself never
// recurses.
PageJson read_page_json(std::string_view text);
// The same, keeping members in the order they came (answers passed on as read).
OrderedPageJson read_page_ordered_json(std::string_view text);

// A caller's "invalid JSON" text, with " (nested too deeply)" after it when
// that was the fault.
std::string invalid_json_text(std::string_view text, PageJsonFault fault);

}  // namespace keyloft::shell
