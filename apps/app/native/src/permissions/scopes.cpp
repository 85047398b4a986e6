// Path scopes: the allow-lists attached to granted commands, the folders
// their variables stand for, and the path check of the fs and opener plug-ins.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <system_error>

#include "lib/files.hpp"
#include "lib/user_dirs.hpp"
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

// The folder a pattern starts from: its components up to the first wildcard.
fs::path fixed_start(const std::vector<Component>& pattern) {
  fs::path root = "/";
  for (const auto& part : pattern) {
    if (!part.literal && part.text.find('*') != std::string::npos) break;
    root /= part.text;
  }
  return root;
}

// The normalised path and the deepest start of the allow patterns it
// matches; nullopt when no pattern allows it (or one denies it).
std::optional<ScopedTarget> match_scope(const PathAllowList& scope, const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  auto real = normalize_for_scope(path);
  if (!real) return std::nullopt;
  const auto parts = split_path(*real);
  auto matches = [&](const std::string& pattern) {
    auto pat = expand_pattern(pattern);
    return pat && match_components(*pat, 0, parts, 0);
  };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return std::nullopt;
  std::optional<ScopedTarget> found;
  for (const auto& pattern : scope.allow) {
    auto pat = expand_pattern(pattern);
    if (!pat || !match_components(*pat, 0, parts, 0)) continue;
    fs::path root = fixed_start(*pat);
    if (!found || std::distance(root.begin(), root.end()) > std::distance(found->root.begin(), found->root.end()))
      found = ScopedTarget{std::move(root), *real};
  }
  return found;
}

bool scope_allows(const PathAllowList& scope, const fs::path& path) { return match_scope(scope, path).has_value(); }

bool is_opener_key(std::string_view key) { return key.starts_with("plugin:opener|"); }

std::string refusal_text(bool opener, const fs::path& path) {
  return (opener ? "Not allowed to open path " : "forbidden path: ") + path.string();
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

std::optional<ScopedTarget> scoped_target(std::string_view key, const fs::path& path) {
  auto scope = scope_of(key);
  if (!scope) return std::nullopt;
  auto it = tables().main.scopes.find(*scope);
  if (it == tables().main.scopes.end()) return std::nullopt;
  return match_scope(it->second, path);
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

std::optional<fs::path> home_dir() { return keyloft::home_dir(); }

std::optional<fs::path> user_dir(std::string_view xdg_name) { return keyloft::user_dir(xdg_name); }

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
