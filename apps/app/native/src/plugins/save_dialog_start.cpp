#include "plugins/save_dialog_start.hpp"

#include <algorithm>

#include "lib/user_dirs.hpp"

namespace keyloft::plugins {
namespace fs = std::filesystem;

namespace {

// The folder as the user would find it by name: existing, reached through
// its real path, none of whose names is hidden.
std::optional<fs::path> visible_folder(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return std::nullopt;
  const bool hidden = std::any_of(real.begin(), real.end(), [](const fs::path& part) {
    const std::string name = part.string();
    return !name.empty() && name.front() == '.';
  });
  if (hidden) return std::nullopt;
  return real;
}

}  // namespace

SaveDialogStart save_dialog_start(const std::optional<std::string>& proposed) {
  SaveDialogStart start;
  const fs::path path = proposed ? fs::path(*proposed) : fs::path();
  if (auto folder = visible_folder(path)) {
    start.folder = *folder;
    return start;
  }
  std::string name = path.filename().string();
  name.erase(0, name.find_first_not_of('.'));  // all dots: nothing left
  start.name = name;
  if (auto folder = visible_folder(path.parent_path())) {
    start.folder = *folder;
    return start;
  }
  for (auto fallback : {user_dir("MUSIC"), home_dir()})
    if (fallback)
      if (auto folder = visible_folder(*fallback)) {
        start.folder = *folder;
        return start;
      }
  return start;
}

}  // namespace keyloft::plugins
