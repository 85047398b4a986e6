/*
 * Builds, once per process, an in-memory set of permission manifests covering the program's own
 * commands, a Bluetooth LE plug-in, the shell's built-in areas and its plug-ins. It then resolves
 * the fixed grant of window "main" into maps from command key to grants. check_command looks a key
 * up in those maps and matches the caller's origin and window label; check_path follows a key or a
 * scope id to a path allow-list. Path checks normalise the requested path through symlinks, expand
 * $VARIABLES in each pattern to normalised folders, and match component by component, with deny
 * patterns tested before allow patterns. Everything is read through tables(), whose static is
 * built on first use.
 */
#include "permissions/acl.hpp"

#include "lib/files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <system_error>

namespace keyloft::acl {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// The vocabulary: manifests.

struct FeaturePermission {
  const char* identifier;
  std::initializer_list<const char*> commands;
};

// The program's own commands, one "allow-" permission per feature.
const std::initializer_list<FeaturePermission> kAppPermissions = {
    {"allow-amt-engine-cache",
     {"amt_engine_ensure_transkun", "amt_engine_read_transkun_file", "amt_engine_transkun_status",
      "amt_engine_delete_transkun"}},
    {"allow-apk-install", {"install_apk"}},
    {"allow-archive", {"archive_search"}},
    {"allow-audio",
     {"audio_ensure", "audio_list_output_devices", "audio_set_output_device", "audio_note_on",
      "audio_note_off", "audio_all_off", "audio_set_volume", "audio_set_muted", "audio_blip"}},
    {"allow-bitmidi", {"bitmidi_search"}},
    {"allow-library-saved",
     {"library_save_midi", "library_import_local_midi", "library_import_recorded_midi",
      "library_list_saved", "library_open_saved", "library_delete_saved", "library_export_saved"}},
    {"allow-midi", {"midi_list_ports", "midi_connect", "midi_disconnect", "midi_send"}},
    {"allow-platform", {"platform_capabilities"}},
    {"allow-system-ui", {"set_system_bar_appearance", "device_diagnostics"}},
    {"allow-update-download", {"download_pending_update", "cancel_download_pending_update"}},
    {"allow-youtube-amt",
     {"youtube_read_audio", "youtube_read_midi", "youtube_write_midi", "youtube_clear_cache",
      "youtube_cache_size"}},
    {"allow-youtube-fetch", {"youtube_fetch_audio", "youtube_search"}},
};

// The Bluetooth LE plug-in: one allow- and one deny- permission per command.
const std::initializer_list<const char*> kWendleCommands = {
    "check_permissions", "connect", "connection_state", "disconnect", "get_adapter_state",
    "list_services", "recv", "recv_string", "scan", "scanning_state", "send", "send_string",
    "stop_scan", "subscribe", "subscribe_string", "unsubscribe"};
// This default group holds bare allow- names, which are qualified with "wendle:" when expanded.
const std::initializer_list<const char*> kWendleDefault = {
    "allow-scan", "allow-stop-scan", "allow-connect", "allow-disconnect", "allow-connection-state",
    "allow-send", "allow-recv", "allow-send-string", "allow-recv-string", "allow-subscribe",
    "allow-subscribe-string", "allow-unsubscribe", "allow-scanning-state", "allow-list-services",
    "allow-check-permissions", "allow-get-adapter-state"};

// The shell's built-in areas: name, every command, the commands of its
// default group. Listed in the order the core default group names them.
struct ShellArea {
  const char* name;
  std::initializer_list<const char*> commands;
  std::initializer_list<const char*> defaults;
};

// Each area becomes manifest "core:<name>" with command space <name>. The defaults may be a subset
// of the commands, as for window, webview and app. Every default name must also appear among the
// commands, because expansion aborts on an unknown permission.
const std::initializer_list<ShellArea> kShellAreas = {
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"event",
     {"listen", "unlisten", "emit", "emit_to"},
     {"listen", "unlisten", "emit", "emit_to"}},
    {"window",
     {"get_all_windows", "create", "title", "theme", "scale_factor", "inner_position",
      "outer_position", "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized",
      "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
      "is_closable", "is_visible", "is_enabled", "is_always_on_top", "current_monitor",
      "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
      "activity_name", "scene_identifier", "internal_toggle_maximize", "set_size", "set_position",
      "set_title", "show", "hide", "close", "destroy", "minimize", "maximize", "unmaximize",
      "set_fullscreen", "set_focus", "start_dragging"},
     {"get_all_windows", "title", "theme", "scale_factor", "inner_position", "outer_position",
      "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
      "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
      "is_visible", "is_enabled", "is_always_on_top", "current_monitor", "primary_monitor",
      "available_monitors", "monitor_from_point", "cursor_position", "activity_name",
      "scene_identifier", "internal_toggle_maximize"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
      "create_webview", "create_webview_window", "set_webview_size", "set_webview_position",
      "set_webview_focus", "webview_close", "print"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"app",
     {"version", "name", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
      "register_listener", "remove_listener", "exit", "restart", "app_show", "app_hide",
      "set_app_theme", "default_window_icon"},
     {"version", "name", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
      "register_listener", "remove_listener"}},
    {"image",
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}, {"close"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
      "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
      "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
};

// The shell's plug-ins. Each command gets allow-/deny-; `extra` are the
// permissions that allow several commands at once.
struct ShellPlugin {
  const char* name;
  std::initializer_list<const char*> commands;
  std::initializer_list<FeaturePermission> extra;
  std::initializer_list<const char*> defaults;
};

// fs has no defaults, so it gets no default group and "fs:default" would abort. Its extra entry
// replaces the allow-write-file generated from its command list.
const std::initializer_list<ShellPlugin> kShellPlugins = {
    {"dialog",
     {"open", "save", "message", "ask", "confirm"},
     {},
     {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
    {"fs",
     {"create", "open", "copy_file", "mkdir", "read_dir", "read", "read_file", "read_text_file",
      "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek", "stat",
      "lstat", "fstat", "truncate", "ftruncate", "write", "write_file", "write_text_file",
      "exists", "size", "watch", "unwatch"},
     // Writing a whole file also needs the handle pair the page binding may use.
     {{"allow-write-file", {"write_file", "open", "write"}}},
     {}},
    {"opener",
     {"open_url", "open_path", "reveal_item_in_dir"},
     {},
     {"allow-open-url", "allow-reveal-item-in-dir"}},
};

// Only underscores change, so "read_text_file" becomes "read-text-file".
std::string kebab(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// emplace leaves an existing entry untouched, so a command listed twice keeps its first pair.
// allow-<kebab> allows the snake_case command and deny-<kebab> denies it.
void add_allow_deny(PermissionManifest& m, std::string_view command) {
  const std::string c(command);
  const std::string k = kebab(command);
  m.permissions.emplace("allow-" + k, CommandPermission{"allow-" + k, {c}, {}});
  m.permissions.emplace("deny-" + k, CommandPermission{"deny-" + k, {}, {c}});
}

// The app manifest has an empty command space, so its commands are keyed bare. The core manifest
// holds no permissions of its own, only a default group that names each area's default.
std::map<std::string, PermissionManifest> build_manifests() {
  std::map<std::string, PermissionManifest> out;

  PermissionManifest app{"__app-acl__", "", std::nullopt, {}, {}};
  for (const auto& p : kAppPermissions)
    app.permissions.emplace(p.identifier, CommandPermission{p.identifier, {p.commands.begin(), p.commands.end()}, {}});
  out.emplace(app.key, std::move(app));

  PermissionManifest wendle{"wendle", "wendle", std::nullopt, {}, {}};
  for (const char* c : kWendleCommands) add_allow_deny(wendle, c);
  wendle.default_group = PermissionGroup{"default", "", {kWendleDefault.begin(), kWendleDefault.end()}};
  out.emplace(wendle.key, std::move(wendle));

  PermissionGroup core_default{"default", "", {}};
  for (const auto& area : kShellAreas) {
    PermissionManifest m{std::string("core:") + area.name, area.name, std::nullopt, {}, {}};
    for (const char* c : area.commands) add_allow_deny(m, c);
    PermissionGroup def{"default", "", {}};
    for (const char* c : area.defaults) def.members.push_back("allow-" + kebab(c));
    m.default_group = std::move(def);
    // Collects "core:<area>:default" in table order, so core's default group covers every area.
    core_default.members.push_back(m.key + ":default");
    out.emplace(m.key, std::move(m));
  }
  out.emplace("core", PermissionManifest{"core", "", std::move(core_default), {}, {}});

  for (const auto& plugin : kShellPlugins) {
    PermissionManifest m{plugin.name, plugin.name, std::nullopt, {}, {}};
    for (const char* c : plugin.commands) add_allow_deny(m, c);
    for (const auto& e : plugin.extra)
      m.permissions.insert_or_assign(e.identifier, CommandPermission{e.identifier, {e.commands.begin(), e.commands.end()}, {}});
    // Plug-ins with an empty defaults list, such as fs, get no default group.
    if (plugin.defaults.size() > 0)
      m.default_group = PermissionGroup{"default", "", {plugin.defaults.begin(), plugin.defaults.end()}};
    out.emplace(m.key, std::move(m));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The grant of window "main", written as capability entries; scoped entries
// carry their path allow-list.

struct GrantEntry {
  const char* identifier;
  std::initializer_list<const char*> scope_allow;
};

// Entries without a prefix name the app manifest. Only the four fs and opener entries carry an
// allow-list, so resolve gives them scope ids 1 to 4, in this order.
const std::initializer_list<GrantEntry> kMainGrant = {
    {"allow-amt-engine-cache", {}},
    {"allow-apk-install", {}},
    {"allow-archive", {}},
    {"allow-audio", {}},
    {"allow-bitmidi", {}},
    {"allow-library-saved", {}},
    {"allow-midi", {}},
    {"allow-platform", {}},
    {"allow-system-ui", {}},
    {"allow-update-download", {}},
    {"allow-youtube-amt", {}},
    {"allow-youtube-fetch", {}},
    {"wendle:default", {}},
    {"core:default", {}},
    {"dialog:allow-save", {}},
    {"fs:allow-write-file",
     {"$HOME/**", "$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$APPCACHE/updates",
      "$APPCACHE/updates/**"}},
    {"fs:allow-mkdir", {"$APPCACHE", "$APPCACHE/updates", "$APPCACHE/updates/**"}},
    {"fs:allow-remove", {"$APPCACHE/updates/**"}},
    {"opener:allow-open-path", {"$APPCACHE/updates/**"}},
};

// The tables are fixed at build time; a dangling name in them is a program
// error, reported and ended at once.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "permission tables: %s\n", what.c_str());
  std::abort();
}

// Splits "ns:perm" at the last ':'; no ':' names the program's own manifest.
std::pair<std::string, std::string> split_identifier(std::string_view id) {
  // The split uses the last colon so nested namespaces work: "core:path:default" splits into
  // "core:path" and "default", while "core:default" gives "core" and "default".
  auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return {"__app-acl__", std::string(id)};
  return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

std::string command_key(const PermissionManifest& m, const std::string& command) {
  // Outside the app manifest the space is prefixed, so fs's write_file becomes
  // "plugin:fs|write_file" and core:path's join becomes "plugin:path|join".
  if (m.command_space.empty()) return command;
  return "plugin:" + m.command_space + "|" + command;
}

// Expands an identifier to the permissions it stands for, with their manifest.
void expand(const std::map<std::string, PermissionManifest>& manifests, std::string_view identifier,
            std::vector<std::pair<const PermissionManifest*, const CommandPermission*>>& out) {
  // Worked case for "core:default". Core's default group lists "core:path:default" and the other
  // areas, each containing ':' and so expanded as written. core:path's default lists
  // "allow-resolve" and so on; these have no ':', are qualified to "core:path:allow-resolve", and
  // are finally found as permissions.
  auto [ns, name] = split_identifier(identifier);
  auto mit = manifests.find(ns);
  if (mit == manifests.end()) broken("no manifest " + ns);
  const PermissionManifest& m = mit->second;
  const PermissionGroup* group = nullptr;
  // A named group with the same name is checked next and takes precedence over the default group.
  if (name == "default" && m.default_group) group = &*m.default_group;
  if (auto git = m.groups.find(name); git != m.groups.end()) group = &git->second;
  if (group) {
    for (const auto& member : group->members) {
      if (member.find(':') != std::string::npos)
        expand(manifests, member, out);
      else
        expand(manifests, m.key == "__app-acl__" ? member : m.key + ":" + member, out);
    }
    return;
  }
  auto pit = m.permissions.find(name);
  // An identifier that is neither a group nor a permission ends the program through broken.
  if (pit == m.permissions.end()) broken("no permission " + std::string(identifier));
  out.emplace_back(&m, &pit->second);
}

ResolvedCapability resolve(const std::map<std::string, PermissionManifest>& manifests) {
  ResolvedCapability cap;
  // Scope ids start at 1, and one is used per entry with an allow-list, shared by all commands
  // that entry expands to.
  std::uint64_t next_scope = 1;
  for (const auto& entry : kMainGrant) {
    std::vector<std::pair<const PermissionManifest*, const CommandPermission*>> perms;
    expand(manifests, entry.identifier, perms);
    std::optional<std::uint64_t> scope;
    if (entry.scope_allow.size() > 0) {
      scope = next_scope++;
      cap.scopes.emplace(*scope, PathAllowList{*scope, {entry.scope_allow.begin(), entry.scope_allow.end()}, {}});
    }
    for (const auto& [m, p] : perms) {
      for (const auto& c : p->allowed)
        cap.allowed[command_key(*m, c)].push_back(GrantedCommand{{"main"}, {}, Origin::Local, scope});
      for (const auto& c : p->denied)
        cap.denied[command_key(*m, c)].push_back(GrantedCommand{{"main"}, {}, Origin::Local, scope});
    }
  }
  return cap;
}

// Glob over one text: '*' any run, '?' one character.
bool glob_text(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' and mark the text position it currently stands for. On a mismatch
  // the star takes one more character and matching resumes after it. For "a*c" on "abbc": 'a'
  // matches, the '*' is recorded, 'b' against 'c' fails twice so mark moves to 2 and then 3, and
  // then 'c' matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---------------------------------------------------------------------------
// Path scopes.

struct Component {
  std::string text;
  bool literal;  // from a variable's folder: matched byte for byte
};

bool component_matches(const Component& pat, const std::string& part) {
  // Literal components come from a variable's resolved folder, so a '*' in a real folder name is
  // never treated as a wildcard.
  if (pat.literal) return pat.text == part;
  // Only '*' turns a component into a glob, so a '?' in a path pattern component is compared
  // literally.
  if (pat.text.find('*') == std::string::npos) return pat.text == part;
  if (!part.empty() && part.front() == '.') return false;  // hidden names need a literal pattern
  return glob_text(pat.text, part);
}

bool match_components(const std::vector<Component>& pat, std::size_t pi, const std::vector<std::string>& parts,
                      std::size_t si) {
  // Succeeds only when the pattern and path components run out together. A "**" that comes from a
  // variable's folder is literal and is not a wildcard here.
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
  // Any other pattern component consumes exactly one path component.
  if (si == parts.size() || !component_matches(pat[pi], parts[si])) return false;
  return match_components(pat, pi + 1, parts, si + 1);
}

// Skips the root and the empty name that a trailing slash yields, so "/a/b/" gives ["a", "b"].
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
    // An unknown variable, a relative folder or a folder that cannot be normalised makes the
    // pattern match nothing.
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
    // Empty parts from doubled or trailing slashes are dropped.
    if (!part.empty()) out.push_back({std::string(part), false});
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

bool scope_allows(const PathAllowList& scope, const fs::path& path) {
  // Relative paths are refused outright, and the path is normalised before matching, so matching
  // sees where its links actually lead.
  if (!path.is_absolute()) return false;
  auto real = normalize_for_scope(path);
  if (!real) return false;
  const auto parts = split_path(*real);
  auto matches = [&](const std::string& pattern) {
    // Patterns are expanded again on every check, so variable folders follow the environment at
    // the time of the call.
    auto pat = expand_pattern(pattern);
    return pat && match_components(*pat, 0, parts, 0);
  };
  // A matching deny pattern overrides any allow pattern; scopes built in resolve have empty deny
  // lists.
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

bool is_opener_key(std::string_view key) { return key.starts_with("plugin:opener|"); }

// The wording depends on whether the key belongs to the opener plug-in.
std::string refusal_text(bool opener, const fs::path& path) {
  return (opener ? "Not allowed to open path " : "forbidden path: ") + path.string();
}

// Unset, empty and relative values all count as absent.
std::optional<fs::path> env_abs(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs: a line XDG_X_DIR="$HOME/..." or "/abs".
std::optional<fs::path> read_user_dirs(std::string_view xdg_name, const fs::path& home) {
  // XDG_CONFIG_HOME is used only when it is absolute; otherwise .config under the given home is
  // read.
  fs::path config = env_abs("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  const std::string key = "XDG_" + std::string(xdg_name) + "_DIR=";
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    // Blank lines and comment lines, even after leading blanks, are skipped. The key must follow
    // directly, with no spaces around '='.
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(start);
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    // Only double-quoted values count, and any text after the closing quote is ignored.
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(1, close - 1);
    // "$HOME" must stand alone or be followed by '/', so "$HOMEX" is skipped. Leading slashes of
    // the rest are dropped: "$HOME/Downloads" gives <home>/Downloads, and "$HOME" gives home
    // itself.
    if (value.starts_with("$HOME")) {
      std::string_view tail = value.substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
      found = tail.empty() ? home : home / fs::path(tail);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  // found is overwritten by each matching line, so the last valid line wins; values in any other
  // form are ignored.
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------

const Tables& tables() {
  // The function-local static is initialised once, even if the first calls come concurrently.
  // Manifests are built before the grant is resolved against them.
  static const Tables t = [] {
    Tables out;
    out.manifests = build_manifests();
    out.main = resolve(out.manifests);
    return out;
  }();
  return t;
}

std::optional<std::string> check_command(std::string_view window_label, std::string_view key, Origin origin) {
  const auto& granted = tables().main.allowed;
  auto it = granted.find(std::string(key));
  // Any deny entry for the key refuses it, whatever the origin or window.
  if (it != granted.end() && !tables().main.denied.contains(it->first)) {
    for (const auto& g : it->second) {
      // A grant counts only for the caller's exact origin and a window pattern that globs the
      // label. "main" has no wildcards, so it matches only the label "main".
      if (g.origin != origin) continue;
      for (const auto& w : g.windows)
        if (glob_text(w, window_label)) return std::nullopt;
    }
  }
  // nullopt means allowed. Anything else, unknown keys included, returns this refusal text.
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::optional<std::uint64_t> scope_of(std::string_view key) {
  const auto& granted = tables().main.allowed;
  auto it = granted.find(std::string(key));
  if (it == granted.end()) return std::nullopt;
  // The first grant with a scope decides. "plugin:fs|open" is granted only through
  // fs:allow-write-file, so it gets scope 1.
  for (const auto& g : it->second)
    if (g.scope_id) return g.scope_id;
  return std::nullopt;
}

std::optional<std::string> check_path(std::string_view key, const fs::path& path) {
  const bool opener = is_opener_key(key);
  auto scope = scope_of(key);
  // A key without any scoped grant refuses every path.
  if (!scope) return refusal_text(opener, path);
  auto it = tables().main.scopes.find(*scope);
  if (it == tables().main.scopes.end() || !scope_allows(it->second, path)) return refusal_text(opener, path);
  return std::nullopt;
}

std::optional<std::string> check_path(std::uint64_t scope_id, const fs::path& path) {
  // With no key to go by, the wording depends on whether any opener command carries this scope id;
  // in the fixed grant only scope 4 does.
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
  // HOME is used if it is absolute; otherwise the password database entry for the real user id,
  // again only if it is absolute.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_dir(std::string_view xdg_name) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // A setting in user-dirs.dirs takes precedence, and the fallbacks cover only the three names the
  // scope variables use.
  if (auto configured = read_user_dirs(xdg_name, *home)) return configured;
  if (xdg_name == "DOWNLOAD") return *home / "Downloads";
  if (xdg_name == "DOCUMENTS") return *home / "Documents";
  if (xdg_name == "DESKTOP") return *home / "Desktop";
  return std::nullopt;
}

std::optional<fs::path> app_cache_dir() {
  // The same folder the native side writes its caches under.
  auto dir = keyloft::app_cache_dir();
  // Only an absolute folder is returned.
  if (!dir || !dir->is_absolute()) return std::nullopt;
  return *dir;
}

std::optional<fs::path> scope_variable(std::string_view name) {
  if (name == "HOME") return home_dir();
  if (name == "DOWNLOAD") return user_dir("DOWNLOAD");
  // The scope variable is called DOCUMENT, but the XDG name it looks up is DOCUMENTS.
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
  // Rebuilding starts at the root; for a relative input that is "/" as well, though scope_allows
  // passes only absolute paths.
  fs::path result = path.root_path().empty() ? fs::path("/") : path.root_path();
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // The parent_path of "/" is "/", so ".." at the root stays at the root.
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    std::error_code ec;
    // For a missing name, symlink_status sets ec and reports no link, so the name is appended as
    // written.
    if (fs::is_symlink(fs::symlink_status(next, ec))) {
      fs::path target = fs::read_symlink(next, ec);
      // More than 40 links, as in a loop, or a link that cannot be read gives nullopt, which
      // callers treat as a refusal.
      if (ec || ++links > 40) return std::nullopt;
      // An absolute target restarts from the root. A relative target is resolved from the link's
      // parent, which result still holds.
      if (target.is_absolute()) result = "/";
      auto target_parts = split_path(target);
      // The target's components go ahead of the remaining ones. /a/link/.. with link pointing to
      // /b/c continues as /b/c/.. and ends as /b.
      pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
      continue;
    }
    result = std::move(next);
  }
  return result;
}

}  // namespace keyloft::acl
