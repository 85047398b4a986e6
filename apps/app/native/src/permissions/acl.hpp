#pragma once
// Command permissions: which command keys a window may call, and the path
// scopes that the file-access and opener plug-ins are held to.
//
// A command key is the bare name for the program's own commands
// ("audio_ensure") and "plugin:<name>|<command>" for a plug-in's or a shell
// area's command ("plugin:wendle|scan", "plugin:fs|write_file").
//
// The tables are constant: `tables()` resolves them once (thread-safe) from
// the vocabulary (vocabulary.cpp, with the program's and the Bluetooth LE
// plug-in's commands installed by the app from their command rows) and the grant (grant.cpp), and they never
// change afterwards. Path scopes are checked in scopes.cpp.
//
// Use from the shell, for every incoming call before any router runs:
//
//   if (auto refusal = keyloft::acl::check_command(call.window_label, key))
//     return responder.reject(*refusal);   // "Command <key> not allowed by ACL"
//
// Use from the fs / opener plug-ins, for the requested path:
//
//   if (auto refusal = keyloft::acl::check_path("plugin:fs|write_file", path))
//     return responder.reject(*refusal);   // "forbidden path: <path>"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft::acl {

// Where the calling page was served from: our own embedded assets (local) or
// anywhere else (remote). Nothing is granted to remote pages.
enum class Origin { Local, Remote };

struct CommandPermission {
  std::string identifier;  // "allow-audio", "deny-scan"
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct PermissionGroup {
  std::string identifier;  // "default"
  std::string description;
  std::vector<std::string> members;  // identifiers; "a:b" names another manifest's entry
};

struct PermissionManifest {
  std::string key;            // "__app-acl__", "wendle", "core:path", "fs", ...
  std::string command_space;  // "" for the program's own commands, else the plug-in name in keys
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission> permissions;  // by identifier
  std::map<std::string, PermissionGroup> groups;
};

struct GrantedCommand {
  std::vector<std::string> windows{"main"};  // glob patterns of window labels
  std::vector<std::string> webviews;         // always empty
  Origin origin = Origin::Local;
  std::optional<std::uint64_t> scope_id;
};

// One allowed path pattern: an optional leading variable ($HOME, $DOWNLOAD,
// $DOCUMENT, $DESKTOP, $APPCACHE) then components; "*" matches a run of
// characters within one component, "**" any number of components (a
// trailing "**" at least one, so "X/**" is everything below X, not X).
// Wildcards never match a component that starts with "." (hidden files and
// folders need a literal name in the pattern).
struct PathAllowList {
  std::uint64_t id = 0;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct ResolvedCapability {
  std::map<std::string, std::vector<GrantedCommand>> allowed;  // by command key
  std::map<std::string, std::vector<GrantedCommand>> denied;   // empty
  std::map<std::uint64_t, PathAllowList> scopes;
};

struct Tables {
  std::map<std::string, PermissionManifest> manifests;  // by key
  ResolvedCapability main;                              // the grant of window "main"
};

// One program command and the permission that grants it ("audio_ensure",
// "allow-audio").
struct ProgramCommand {
  std::string name;
  std::string permission;
  bool operator==(const ProgramCommand&) const = default;
};

// Plug-ins whose manifests are made from their command rows: plug-in name ->
// each command with the group of the manifest that holds its allow-
// permission ("scan", "default"). A command without a group stays outside
// the manifest.
using PluginCommands = std::map<std::string, std::vector<ProgramCommand>>;

// The program's part of the vocabulary: its own commands and the plug-ins'
// made from rows. Called by start-up before the tables are first used;
// before that the tables hold none of them. Installing different lists
// after the tables were resolved is a program error.
void install_program_commands(std::vector<ProgramCommand> commands, PluginCommands plugins = {});

// The resolved tables, built on first use.
const Tables& tables();

// nullopt when `window_label` may call `key` from a page of `origin`; else
// "Command " + key + " not allowed by ACL". Keys match byte for byte.
std::optional<std::string> check_command(std::string_view window_label, std::string_view key,
                                         Origin origin = Origin::Local);

// The scope id attached to a granted key, if any.
std::optional<std::uint64_t> scope_of(std::string_view key);

// nullopt when `path` lies inside the scope of the granted command `key`;
// else "Not allowed to open path " + path for the opener's commands and
// "forbidden path: " + path for everything else (also for a key that has no
// scope). The path must be absolute. Before matching it is normalised
// lexically ("." and ".." resolved) and through symbolic links as far as it
// exists, and the scope's folders the same way, so ".." tricks and links
// leading out of a scope are refused.
std::optional<std::string> check_path(std::string_view key, const std::filesystem::path& path);

// A path that check_path allows, ready to be acted on without links:
// `target` is normalize_for_scope(path), and `root` the folder the matching
// allow pattern starts from (its variable's folder and the fixed names after
// it, up to the first wildcard; the deepest of several). Opening target's
// folder below root without following links (lib/files.hpp's
// open_folder_beneath) reaches the checked place or fails, even when a
// folder on the way is swapped for a link after the check.
struct ScopedTarget {
  std::filesystem::path root;
  std::filesystem::path target;
};

// The split for `key`'s scope; nullopt where check_path refuses.
std::optional<ScopedTarget> scoped_target(std::string_view key, const std::filesystem::path& path);

// The same against one scope by id; the refusal text follows the commands
// that carry the scope (the opener's text for the opener's scope).
std::optional<std::string> check_path(std::uint64_t scope_id, const std::filesystem::path& path);

// The folders the scope variables stand for, resolved anew on every call from
// the environment: $HOME from HOME (else the password database), the user
// folders from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/Downloads,
// ~/Documents, ~/Desktop), $APPCACHE the application cache directory.
// An empty optional when the folder cannot be determined; its patterns then
// match nothing.
std::optional<std::filesystem::path> scope_variable(std::string_view name);

// Folder names the scope variables are built from (also used by the path plug-in).
std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> user_dir(std::string_view xdg_name);  // "DOWNLOAD", "DOCUMENTS", "DESKTOP"
std::optional<std::filesystem::path> app_cache_dir();                      // keyloft::app_cache_dir, absolute only

// The absolute path as the system resolves it: "." and ".." resolved and
// every symbolic link met (dangling ones too) replaced by its target; names
// that do not exist are kept as written. Empty on a link loop. The plug-ins
// act on this path, the one that was checked.
std::optional<std::filesystem::path> normalize_for_scope(const std::filesystem::path& path);

}  // namespace keyloft::acl
