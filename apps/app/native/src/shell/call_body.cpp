/*
 * Turns one invoke request body into the call's input: octet-stream bytes are kept raw, and any
 * other non-empty body is parsed as depth-bounded JSON into `call.args`.
 */
#include "shell/call_body.hpp"

#include "shell/arg_errors.hpp"
#include "shell/page_json.hpp"

namespace keyloft::shell {

std::optional<std::string> read_call_body(std::string_view cmd, std::string_view content_type,
                                          std::vector<std::uint8_t> body, Invocation& call) {
  if (content_type.starts_with("application/octet-stream")) {
    call.raw_payload = true;
    call.raw = std::move(body);
    return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  auto read = read_page_json({reinterpret_cast<const char*>(body.data()), body.size()});
  // This is tested before the bool check, because a too-deep read also converts to false.
  if (read.fault == PageJsonFault::too_deep) return args_too_deep_error(cmd);
  if (!read) return args_not_json_error(cmd);
  call.args = std::move(read.value);
  return std::nullopt;
}

}  // namespace keyloft::shell
