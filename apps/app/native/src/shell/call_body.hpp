#pragma once
// The body of one invoke request turned into the call's arguments, free of
// any widget: raw bytes for "application/octet-stream", else JSON read with
// the page-JSON depth bound (an empty body is no arguments). Any thread.
//
// Texts:
//   not JSON     command {cmd} arguments are not valid JSON
//   too deep     command {cmd} arguments are nested deeper than 256 levels

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace keyloft::shell {

// Fills `call.args` or `call.raw`; nullopt, or the error text that answers the call.
std::optional<std::string> read_call_body(std::string_view cmd, std::string_view content_type,
                                          std::vector<std::uint8_t> body, Invocation& call);

}  // namespace keyloft::shell
