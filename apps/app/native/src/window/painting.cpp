/*
 * Decides once whether web processes paint on the CPU. A render node under the DRI folder, or a
 * value already in the environment, leaves the variable alone; otherwise it is set to "1" before
 * any web process reads it.
 */
#include "window/painting.hpp"

#include <cstdlib>
#include <system_error>

namespace keyloft::shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "renderD128" counts; a bare "renderD" of seven characters does not.
    if (name.rfind("renderD", 0) == 0 && name.size() > 7) return true;
  }
  return false;
}

std::optional<std::string> cpu_painting_value(bool render_node, const char* current_value) {
  if (current_value != nullptr || render_node) return std::nullopt;
  return "1";
}

void choose_web_painting(const std::filesystem::path& dri_dir) {
  if (auto value = cpu_painting_value(has_render_node(dri_dir), std::getenv(kCpuPaintingVariable))) {
    ::setenv(kCpuPaintingVariable, value->c_str(), 0);
  }
}

}  // namespace keyloft::shell
