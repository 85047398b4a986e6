/*
 * Maps the base folder names a call may give to folders from the permission layer and joins a
 * call's path onto one of them; an unknown name is an argument error.
 */
#include "plugins/plugin_args.hpp"

#include "permissions/acl.hpp"

namespace keyloft::plugins::detail {
namespace fs = std::filesystem;

std::optional<fs::path> base_directory(std::string_view name) {
  if (name == "appCache") return acl::app_cache_dir();
  if (name == "home") return acl::home_dir();
  if (name == "download") return acl::user_dir("DOWNLOAD");
  if (name == "document") return acl::user_dir("DOCUMENTS");
  if (name == "desktop") return acl::user_dir("DESKTOP");
  return std::nullopt;
}

fs::path target_path(const CommandArgs& args) {
  fs::path path = args.text("path");
  if (auto base = args.text_or_null("baseDir")) {
    auto dir = base_directory(*base);
    if (!dir) args.invalid("baseDir", "unknown base directory \"" + *base + "\"");
    // Refused because joining an absolute path with / would replace the base folder entirely.
    if (path.is_absolute()) args.invalid("path", "must be relative when baseDir is given");
    path = *dir / path;
  }
  return path;
}

}  // namespace keyloft::plugins::detail
