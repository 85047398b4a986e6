#pragma once
#include <nlohmann/json.hpp>

namespace keyloft {

// What this build can do, as the pages read it at start-up.
nlohmann::ordered_json platform_capabilities();

}  // namespace keyloft
