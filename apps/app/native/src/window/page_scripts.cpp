#include "window/page_scripts.hpp"

#include <nlohmann/json.hpp>

#include "window/file_stream.hpp"

namespace keyloft::shell {

// page-scripts/bridge.js, packed at build time (embed_text.cmake).
extern const std::string_view kBridgeScriptSource;

namespace {
void replace(std::string& text, std::string_view what, const std::string& with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}
}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view page_prefix) {
  // @PAGES@, @KEY@ and @ENDPOINT@ in the script are JSON string literals filled in here, the
  // slice figures numbers.
  std::string script(kBridgeScriptSource);
  replace(script, "@PAGES@", nlohmann::json(std::string(page_prefix)).dump());
  replace(script, "@KEY@", nlohmann::json(std::string(invoke_key)).dump());
  replace(script, "@ENDPOINT@", nlohmann::json(std::string(kOrigin) + std::string(kInvokePath)).dump());
  replace(script, "@SLICE_BYTES@", std::to_string(kFileSliceBytes));
  replace(script, "@SLICE_BUDGET@", std::to_string(kPageSliceBytesInFlight));
  return script;
}

}  // namespace keyloft::shell
