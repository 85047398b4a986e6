// Grant resolution: the grant of window "main" expanded through the
// vocabulary into command keys, and the command check.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "lib/diagnostics.hpp"
#include "permissions/acl.hpp"
#include "permissions/detail.hpp"

namespace keyloft::acl {

namespace {

// Identifiers without a ':' name this manifest (split_identifier). expand leaves its group members
// unprefixed, and resolve treats it having no permissions as "program commands not installed yet".
constexpr std::string_view kProgramManifest = "__app-acl__";

// Function-local statics are built on first use, so they do not depend on static initialisation
// order. The mutex guards the three lists below and the frozen flag.
std::mutex& program_commands_mutex() {
  static std::mutex m;
  return m;
}
std::vector<ProgramCommand>& program_commands() {
  static std::vector<ProgramCommand> commands;
  return commands;
}
PluginCommands& plugin_commands() {
  static PluginCommands commands;
  return commands;
}
// Set by tables() while it holds the mutex. From then on, install_program_commands aborts on any
// lists that differ from the ones already installed.
bool& program_commands_frozen() {
  static bool frozen = false;
  return frozen;
}

// The grant of window "main", written as capability entries; scoped entries
// carry their path allow-list.

struct GrantEntry {
  const char* identifier;
  // An empty list means the entry's commands get no scope.
  std::initializer_list<const char*> scope_allow;
};

// The order matters. Each entry with a non-empty scope_allow takes the next scope id, counting
// from 1, so the write_file entry gets 1, mkdir 2, remove 3 and the opener 4. Reordering or
// inserting scoped entries renumbers the scopes.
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
     {"$HOME/**", "$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$APPCACHE/updates", "$APPCACHE/updates/**"}},
    {"fs:allow-mkdir", {"$APPCACHE", "$APPCACHE/updates", "$APPCACHE/updates/**"}},
    {"fs:allow-remove", {"$APPCACHE/updates/**"}},
    {"opener:allow-open-path", {"$APPCACHE/updates/**"}},
};

// The tables are fixed at build time; a dangling name in them is a program
// error, reported and ended at once.
[[noreturn]] void broken(const std::string& what) {
  // [[noreturn]] lets callers such as expand go on after a failed lookup as if it had succeeded.
  diagnostic_line("permission tables: " + what);
  std::abort();
}

// Splits "ns:perm" at the last ':'; no ':' names the program's own manifest.
std::pair<std::string, std::string> split_identifier(std::string_view id) {
  // The last ':' is used so that keys containing ':' still split: "core:path:default" gives
  // manifest "core:path" and name "default".
  auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return {std::string(kProgramManifest), std::string(id)};
  return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

// Space "fs" with command "write_file" gives "plugin:fs|write_file"; an empty space gives the bare
// command name.
std::string command_key(const PermissionManifest& m, const std::string& command) {
  if (m.command_space.empty()) return command;
  return "plugin:" + m.command_space + "|" + command;
}

// Expands an identifier to the permissions it stands for, with their manifest.
void expand(const std::map<std::string, PermissionManifest>& manifests, std::string_view identifier,
            std::vector<std::pair<const PermissionManifest*, const CommandPermission*>>& out) {
  auto [ns, name] = split_identifier(identifier);
  auto mit = manifests.find(ns);
  if (mit == manifests.end()) broken("no manifest " + ns);
  const PermissionManifest& m = mit->second;
  const PermissionGroup* group = nullptr;
  // A group stored under "default" in groups is looked up after this and replaces the
  // default_group.
  if (name == "default" && m.default_group) group = &*m.default_group;
  if (auto git = m.groups.find(name); git != m.groups.end()) group = &git->second;
  if (group) {
    for (const auto& member : group->members) {
      // A member with ':' names another manifest and is expanded as written. A bare member belongs
      // to this manifest: "allow-mkdir" in "fs" becomes "fs:allow-mkdir", while program members
      // stay bare because bare names already resolve to the program manifest.
      if (member.find(':') != std::string::npos)
        expand(manifests, member, out);
      else
        expand(manifests, m.key == kProgramManifest ? member : m.key + ":" + member, out);
    }
    return;
  }
  // A name that is neither a group nor a permission aborts; the build never skips a dangling name.
  auto pit = m.permissions.find(name);
  if (pit == m.permissions.end()) broken("no permission " + std::string(identifier));
  out.emplace_back(&m, &pit->second);
}

ResolvedCapability resolve(const std::map<std::string, PermissionManifest>& manifests) {
  ResolvedCapability cap;
  std::uint64_t next_scope = 1;
  const auto program = manifests.find(std::string(kProgramManifest));
  const bool program_empty = program == manifests.end() || program->second.permissions.empty();
  for (const auto& entry : kMainGrant) {
    // Until the app installs its commands only the built-in manifests' keys
    // are granted (those made from rows do not exist yet).
    const auto ns = split_identifier(entry.identifier).first;
    // Before installation, program entries are skipped, as are entries such as "wendle:default"
    // whose manifest does not exist yet. After installation a missing manifest reaches expand and
    // aborts.
    if (program_empty && (ns == kProgramManifest || !manifests.contains(ns))) continue;
    std::vector<std::pair<const PermissionManifest*, const CommandPermission*>> perms;
    expand(manifests, entry.identifier, perms);
    std::optional<std::uint64_t> scope;
    if (entry.scope_allow.size() > 0) {
      // One id serves the whole entry, so every command a group entry expands to shares the same
      // scope.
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

}  // namespace

void install_program_commands(std::vector<ProgramCommand> commands, PluginCommands plugins) {
  std::lock_guard lock(program_commands_mutex());
  // Re-installing identical lists after the freeze is accepted. Before the freeze, a later call
  // simply replaces the earlier lists.
  if (program_commands_frozen() && (program_commands() != commands || plugin_commands() != plugins))
    broken("program commands installed after the tables were resolved");
  program_commands() = std::move(commands);
  plugin_commands() = std::move(plugins);
}

const Tables& tables() {
  // The static local is initialised exactly once, even with concurrent callers. Its lambda takes
  // the same mutex as install_program_commands, so an install either finishes before the lists are
  // read or sees frozen set.
  static const Tables t = [] {
    std::lock_guard lock(program_commands_mutex());
    program_commands_frozen() = true;
    Tables out;
    out.manifests = detail::build_manifests(program_commands(), plugin_commands());
    out.main = resolve(out.manifests);
    return out;
  }();
  return t;
}

std::optional<std::string> check_command(std::string_view window_label, std::string_view key, Origin origin) {
  const auto& granted = tables().main.allowed;
  auto it = granted.find(std::string(key));
  // A key listed in denied is refused even when it is allowed.
  if (it != granted.end() && !tables().main.denied.contains(it->first)) {
    for (const auto& g : it->second) {
      // Every grant is built with Origin::Local, so a Remote caller never passes.
      if (g.origin != origin) continue;
      for (const auto& w : g.windows)
        if (detail::glob_text(w, window_label)) return std::nullopt;
    }
  }
  // Unknown keys, denied keys, wrong origins and unmatched windows all produce the same text.
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::optional<std::uint64_t> scope_of(std::string_view key) {
  const auto& granted = tables().main.allowed;
  auto it = granted.find(std::string(key));
  // nullopt both for a key that is not granted and for a granted key that has no scope.
  if (it == granted.end()) return std::nullopt;
  for (const auto& g : it->second)
    if (g.scope_id) return g.scope_id;
  return std::nullopt;
}

namespace detail {

// Glob over one text: '*' any run, '?' one character.
bool glob_text(std::string_view pattern, std::string_view text) {
  // star is the position of the last '*' seen and mark the text position it currently stops at. On
  // a mismatch, matching restarts after that '*' with it swallowing one more character. Only the
  // latest '*' is retried.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // "ma*" against "main": "m" and "a" match, '*' records star=2 and mark=2, then each leftover
      // character advances mark until t reaches 4 with p=3, which is the end of the pattern.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace detail

}  // namespace keyloft::acl
