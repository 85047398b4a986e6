// The permission vocabulary: every manifest with its permissions and default
// groups. The program's and the Bluetooth LE plug-in's parts come from their
// command rows (installed by the app); the shell's parts are written here.

#include <algorithm>
#include <initializer_list>

#include "permissions/detail.hpp"

namespace keyloft::acl::detail {

namespace {

// A named permission that allows several commands at once; used as `extra` in ShellPlugin, where
// it replaces any same-named allow- permission.
struct FeaturePermission {
  const char* identifier;
  std::initializer_list<const char*> commands;
};

// The tables below keep their hand layout.
// clang-format off
// The shell's built-in areas: name, every command, the commands of its
// default group. Listed in the order the core default group names them.
struct ShellArea {
  const char* name;
  std::initializer_list<const char*> commands;
  // Command names, not identifiers: each becomes "allow-<kebab>" in the area's default group.
  // Commands listed only in `commands` still get allow-/deny- permissions but stay out of the
  // default group, e.g. window's "create" or "set_size".
  std::initializer_list<const char*> defaults;
};

// The order of these entries is the order of the "core:<area>:default" members in the core default
// group built below.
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
  // Unlike ShellArea::defaults, these are already permission identifiers ("allow-ask"). An empty
  // list, as for fs, leaves the manifest without a default group.
  std::initializer_list<const char*> defaults;
};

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

// clang-format on

std::string kebab(std::string_view name) {
  std::string out(name);
  // Only underscores change: "read_text_file" -> "read-text-file". This is the form every
  // allow-/deny- identifier uses.
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Adds two permissions per command: "allow-<kebab>" allows it and "deny-<kebab>" denies it.
// emplace keeps an existing entry, so a repeated command, or names like "a_b" and "a-b" that kebab
// to the same text, keep the first entry.
void add_allow_deny(PermissionManifest& m, std::string_view command) {
  const std::string c(command);
  const std::string k = kebab(command);
  m.permissions.emplace("allow-" + k, CommandPermission{"allow-" + k, {c}, {}});
  m.permissions.emplace("deny-" + k, CommandPermission{"deny-" + k, {}, {c}});
}

}  // namespace

// Manifests are keyed by their key and inserted with emplace, which keeps the first entry for a
// key. The order is program, row plug-ins, core areas, "core", then the shell plug-ins, so an
// earlier manifest with the same key as a later one stays.
std::map<std::string, PermissionManifest> build_manifests(const std::vector<ProgramCommand>& program,
                                                          const PluginCommands& plugins) {
  std::map<std::string, PermissionManifest> out;

  PermissionManifest app{"__app-acl__", "", std::nullopt, {}, {}};
  for (const auto& c : program) {
    // operator[] creates the permission the first time its name appears. Every program command
    // naming the same permission joins its allow list in input order: two rows with
    // "allow-platform" give one permission allowing both.
    auto& p = app.permissions[c.permission];
    p.identifier = c.permission;
    p.allowed.push_back(c.name);
  }
  out.emplace(app.key, std::move(app));

  // A plug-in made from rows: one allow- and one deny- permission per command
  // with a group, its allow- in that group.
  for (const auto& [name, commands] : plugins) {
    PermissionManifest m{name, name, std::nullopt, {}, {}};
    for (const auto& c : commands) {
      // A row with no permission gets nothing: no allow-/deny- pair and no group membership.
      if (c.permission.empty()) continue;
      add_allow_deny(m, c.name);
      PermissionGroup* group = nullptr;
      if (c.permission == "default") {
        // The default group is created only when the first "default" row is seen. A plug-in with
        // no such row keeps std::nullopt.
        if (!m.default_group) m.default_group = PermissionGroup{"default", "", {}};
        group = &*m.default_group;
      } else {
        // try_emplace keeps an existing group, so later rows naming the same permission add to it
        // rather than resetting it.
        group = &m.groups.try_emplace(c.permission, PermissionGroup{c.permission, "", {}}).first->second;
      }
      // Members use the same "allow-<kebab>" form that add_allow_deny produced for this command.
      group->members.push_back("allow-" + kebab(c.name));
    }
    out.emplace(m.key, std::move(m));
  }

  // Collects one reference per shell area, e.g. "core:path:default", in kShellAreas order.
  PermissionGroup core_default{"default", "", {}};
  for (const auto& area : kShellAreas) {
    PermissionManifest m{std::string("core:") + area.name, area.name, std::nullopt, {}, {}};
    for (const char* c : area.commands) add_allow_deny(m, c);
    PermissionGroup def{"default", "", {}};
    for (const char* c : area.defaults) def.members.push_back("allow-" + kebab(c));
    m.default_group = std::move(def);
    // The key is read here, before `m` is moved into the map on the next line.
    core_default.members.push_back(m.key + ":default");
    out.emplace(m.key, std::move(m));
  }
  // The "core" manifest holds only this aggregate default group and no permissions of its own.
  out.emplace("core", PermissionManifest{"core", "", std::move(core_default), {}, {}});

  for (const auto& plugin : kShellPlugins) {
    PermissionManifest m{plugin.name, plugin.name, std::nullopt, {}, {}};
    for (const char* c : plugin.commands) add_allow_deny(m, c);
    // insert_or_assign replaces the allow- entry the loop above made. For fs, "allow-write-file"
    // goes from {write_file} to {write_file, open, write}.
    for (const auto& e : plugin.extra)
      m.permissions.insert_or_assign(e.identifier,
                                     CommandPermission{e.identifier, {e.commands.begin(), e.commands.end()}, {}});
    // An empty list leaves default_group unset rather than creating an empty group.
    if (plugin.defaults.size() > 0)
      m.default_group = PermissionGroup{"default", "", {plugin.defaults.begin(), plugin.defaults.end()}};
    out.emplace(m.key, std::move(m));
  }
  return out;
}

}  // namespace keyloft::acl::detail
