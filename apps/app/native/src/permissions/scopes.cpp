// Path scopes: the allow-lists attached to granted commands, the folders
// their variables stand for, and the path check of the fs and opener plug-ins.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <system_error>

#include "lib/files.hpp"
#include "permissions/acl.hpp"
#include "permissions/detail.hpp"

namespace keyloft::acl {
namespace fs = std::filesystem;

namespace {

struct Component {
  std::string text;
  bool literal;  // from a variable's folder: matched byte for byte
};

bool component_matches(const Component& pat, const std::string& part) {
  if (pat.literal) return pat.text == part;
  if (pat.text.find('*') == std::string::npos) return pat.text == part;
  if (!part.empty() && part.front() == '.') return false;  // hidden names need a literal pattern
  return detail::glob_text(pat.text, part);
}

bool match_components(const std::vector<Component>& pat, std::size_t pi, const std::vector<std::string>& parts,
                      std::size_t si) {
  if (pi == pat.size()) return si == parts.size();
  if (!pat[pi].literal && pat[pi].text == "**") {
    const bool trailing = pi + 1 == pat.size();
    // A trailing "**" needs at least one component; one inside may match none.
    for (std::size_t k = si + (trailing ? 1 : 0); k <= parts.size(); ++k) {
      bool hidden = false;
      for (std::size_t j = si; j < k; ++j)
        if (!parts[j].empty() && parts[j].front() == '.') hidden = true;
      if (hidden) break;
      if (match_components(pat, pi + 1, parts, k)) return true;
    }
    return false;
  }
  if (si == parts.size() || !component_matches(pat[pi], parts[si])) return false;
  return match_components(pat, pi + 1, parts, si + 1);
}

std::vector<std::string> split_path(const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& c : p) {
    std::string s = c.string();
    if (s.empty() || s == "/") continue;
    parts.push_back(std::move(s));
  }
  return parts;
}

// Pattern to components, with the variable replaced by its normalised folder.
std::optional<std::vector<Component>> expand_pattern(std::string_view pattern) {
  std::vector<Component> out;
  std::string_view rest = pattern;
  if (!rest.empty() && rest.front() == '$') {
    auto slash = rest.find('/');
    std::string_view var = rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    auto folder = scope_variable(var);
    if (!folder || !folder->is_absolute()) return std::nullopt;
    auto real = normalize_for_scope(*folder);
    if (!real) return std::nullopt;
    for (auto& part : split_path(*real)) out.push_back({std::move(part), true});
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  } else if (rest.empty() || rest.front() != '/') {
    return std::nullopt;
  }
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto next = rest.find('/', pos);
    auto part = rest.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!part.empty()) out.push_back({std::string(part), false});
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

bool scope_allows(const PathAllowList& scope, const fs::path& path) {
  if (!path.is_absolute()) return false;
  auto real = normalize_for_scope(path);
  if (!real) return false;
  const auto parts = split_path(*real);
  auto matches = [&](const std::string& pattern) {
    auto pat = expand_pattern(pattern);
    return pat && match_components(*pat, 0, parts, 0);
  };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

bool is_opener_key(std::string_view key) { return key.starts_with("plugin:opener|"); }

std::string refusal_text(bool opener, const fs::path& path) {
  return (opener ? "Not allowed to open path " : "forbidden path: ") + path.string();
}

std::optional<fs::path> env_abs(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs: a line XDG_X_DIR="$HOME/..." or "/abs".
std::optional<fs::path> read_user_dirs(std::string_view xdg_name, const fs::path& home) {
  fs::path config = env_abs("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  const std::string key = "XDG_" + std::string(xdg_name) + "_DIR=";
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(start);
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(1, close - 1);
    if (value.starts_with("$HOME")) {
      std::string_view tail = value.substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
      found = tail.empty() ? home : home / fs::path(tail);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

std::optional<std::string> check_path(std::string_view key, const fs::path& path) {
  const bool opener = is_opener_key(key);
  auto scope = scope_of(key);
  if (!scope) return refusal_text(opener, path);
  auto it = tables().main.scopes.find(*scope);
  if (it == tables().main.scopes.end() || !scope_allows(it->second, path)) return refusal_text(opener, path);
  return std::nullopt;
}

std::optional<std::string> check_path(std::uint64_t scope_id, const fs::path& path) {
  bool opener = false;
  for (const auto& [key, grants] : tables().main.allowed)
    for (const auto& g : grants)
      if (g.scope_id == scope_id && is_opener_key(key)) opener = true;
  auto it = tables().main.scopes.find(scope_id);
  if (it == tables().main.scopes.end() || !scope_allows(it->second, path)) return refusal_text(opener, path);
  return std::nullopt;
}

std::optional<fs::path> home_dir() {
  if (auto h = env_abs("HOME")) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_dir(std::string_view xdg_name) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto configured = read_user_dirs(xdg_name, *home)) return configured;
  if (xdg_name == "DOWNLOAD") return *home / "Downloads";
  if (xdg_name == "DOCUMENTS") return *home / "Documents";
  if (xdg_name == "DESKTOP") return *home / "Desktop";
  return std::nullopt;
}

std::optional<fs::path> app_cache_dir() {
  // The same folder the native side writes its caches under.
  auto dir = keyloft::app_cache_dir();
  if (!dir || !dir->is_absolute()) return std::nullopt;
  return *dir;
}

std::optional<fs::path> scope_variable(std::string_view name) {
  if (name == "HOME") return home_dir();
  if (name == "DOWNLOAD") return user_dir("DOWNLOAD");
  if (name == "DOCUMENT") return user_dir("DOCUMENTS");
  if (name == "DESKTOP") return user_dir("DESKTOP");
  if (name == "APPCACHE") return app_cache_dir();
  return std::nullopt;
}

std::optional<fs::path> normalize_for_scope(const fs::path& path) {
  // Walks the path the way the system resolves it: every link met (dangling
  // ones too, since writing through them creates their target) is replaced by
  // its target, and ".." leaves the real parent, so "link/.." ends in the
  // link target's parent. Names that do not exist are taken as written.
  std::deque<std::string> pending;
  for (const auto& part : split_path(path)) pending.push_back(part);
  fs::path result = path.root_path().empty() ? fs::path("/") : path.root_path();
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(next, ec))) {
      fs::path target = fs::read_symlink(next, ec);
      if (ec || ++links > 40) return std::nullopt;
      if (target.is_absolute()) result = "/";
      auto target_parts = split_path(target);
      pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
      continue;
    }
    result = std::move(next);
  }
  return result;
}

}  // namespace keyloft::acl
