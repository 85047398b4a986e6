// File access for the pages, held to the path scopes of the grant.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lib/dispatch.hpp"
#include "lib/fd.hpp"
#include "lib/files.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "permissions/acl.hpp"
#include "permissions/chosen_paths.hpp"
#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"
#include "shell/arg_errors.hpp"
#include "shell/page_json.hpp"

namespace keyloft::plugins {
namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// The system reads a name only up to a NUL, so the checked path and the one
// acted on would differ ("updates/\0x" is the folder itself).
bool refuse_nul(const fs::path& requested, shell::Responder& responder) {
  if (requested.native().find('\0') == std::string::npos) return false;
  responder.reject("forbidden path: " + requested.string());
  return true;
}

// The checked, resolved path; nullopt once the refusal is answered.
std::optional<fs::path> scoped(const shell::Invocation& call, const fs::path& requested, shell::Responder& responder) {
  if (refuse_nul(requested, responder)) return std::nullopt;
  if (auto refusal = acl::check_path("plugin:fs|" + call.command, requested)) {
    responder.reject(*refusal);
    return std::nullopt;
  }
  // Resolvable at the check; links changed since (a loop now) are refused
  // here rather than left unanswered.
  auto target = acl::normalize_for_scope(requested);
  if (!target) responder.reject("forbidden path: " + requested.string());
  return target;
}

// Where a write may go: the checked path and the folder to reach it from
// without links. The one write after the save dialog may go where the user
// chose (reached from "/"); it uses the grant up even inside the scope.
std::optional<acl::ScopedTarget> write_target(const shell::Invocation& call, const fs::path& requested,
                                              shell::Responder& responder) {
  if (refuse_nul(requested, responder)) return std::nullopt;
  if (acl::take_chosen_path(call.page_id, requested)) {
    if (auto target = acl::normalize_for_scope(requested)) return acl::ScopedTarget{"/", *target};
  } else if (auto checked = acl::scoped_target("plugin:fs|write_file", requested)) {
    return checked;
  }
  responder.reject("forbidden path: " + requested.string());
  return std::nullopt;
}

// Whole-file write into the folder reached from the scope's root without
// following a link, so a folder swapped for a link after the check leads
// nowhere: such a write is refused, and no byte or temporary file lands
// outside. A replaced file keeps its permission bits but never setuid, setgid
// or sticky: a page must not be able to plant a privileged program.
std::optional<std::string> write_whole_file(const fs::path& requested, const acl::ScopedTarget& place,
                                            const std::vector<std::uint8_t>& bytes) {
  const fs::path& target = place.target;
  const std::string text = "failed to write file " + target.string() + ": ";
  // The target's own folder, from the root when it lies below it (the scope
  // may name a folder itself, whose parent lies above).
  const fs::path folder = target.parent_path();
  const fs::path below_root = folder.lexically_relative(place.root);
  const fs::path from = below_root.empty() || *below_root.begin() == ".." ? fs::path("/") : place.root;
  const Fd slash(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const Fd root(slash.get() < 0 ? -1 : open_folder_beneath(slash.get(), from.relative_path()));
  const Fd dir(root.get() < 0 ? -1 : open_folder_beneath(root.get(), folder.lexically_relative(from)));
  if (dir.get() < 0) {
    if (errno == ELOOP || errno == EXDEV) return "forbidden path: " + requested.string();
    return text + os_error(errno);
  }
  const WriteErrorTexts texts{text, text, text, &os_error};
  auto written = write_file_atomic_at(dir.get(), target.filename().string(), std::span(bytes), texts,
                                      {.unique_temp = true, .keep_mode = true});
  if (!written) return written.error();
  return std::nullopt;
}

void write_file(const CommandArgs& args, shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
  fs::path requested;
  std::vector<std::uint8_t> bytes;
  if (call.raw_payload) {
    // Bytes as the body; the path (URI-encoded) and the options (JSON text)
    // come as the call's headers.
    auto header = [&](const char* name) -> std::optional<std::string> {
      if (auto h = detail::header(call, name)) return h;
      if (const auto* v = args.optional(name); v && v->is_string()) return v->get<std::string>();
      return std::nullopt;
    };
    auto path = header("path");
    if (!path) args.missing("path");
    auto decoded = percent_decode(*path);
    if (!decoded) args.invalid("path", "broken URI encoding");
    nlohmann::json plain = nlohmann::json::object();
    plain["path"] = *decoded;
    if (auto options = header("options")) {
      auto parsed = shell::read_page_json(*options);
      if (parsed.fault == shell::PageJsonFault::too_deep) args.invalid("options", shell::too_deep_description());
      if (!parsed || !parsed.value.is_object()) args.invalid("options", "not a JSON object");
      // Moved, not copied: a copy recurses once per nesting level of page text.
      plain["options"] = std::move(parsed.value);
    }
    requested = detail::target_path(CommandArgs(call.command, plain, false, kPluginArgRules));
    bytes = std::move(call.raw);
  } else {
    requested = detail::target_path(args);
    bytes = args.bytes("contents");
  }
  auto place = write_target(call, requested, responder);
  if (!place) return;
  // On the blocking pool, off the main thread: update files are large.
  (void)keyloft::runtime().spawn_blocking(
      [requested, place = *place, bytes = std::move(bytes), responder = std::move(responder)]() mutable {
        if (auto err = write_whole_file(requested, place, bytes))
          responder.reject(*err);
        else
          responder.resolve(nullptr);
      });
}

void make_dir(const CommandArgs& args, shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
  const fs::path requested = detail::target_path(args);
  const bool recursive = args.boolean_or("recursive", false);
  auto target = scoped(call, requested, responder);
  if (!target) return;
  std::error_code ec;
  if (recursive) {
    fs::create_directories(*target, ec);
  } else if (!fs::create_directory(*target, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return responder.reject("failed to create directory " + requested.string() + ": " + os_error(ec.value()));
  responder.resolve(nullptr);
}

void remove_path(const CommandArgs& args, shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
  const fs::path requested = detail::target_path(args);
  const bool recursive = args.boolean_or("recursive", false);
  auto target = scoped(call, requested, responder);
  if (!target) return;
  // A link is removed itself, not its target; its folder must be in scope too.
  fs::path victim = *target;
  if (requested.has_filename() && requested.filename() != "." && requested.filename() != "..") {
    auto parent = acl::normalize_for_scope(requested.parent_path());
    std::error_code lec;
    if (parent && fs::is_symlink(fs::symlink_status(*parent / requested.filename(), lec))) {
      victim = *parent / requested.filename();
      if (auto refusal = acl::check_path("plugin:fs|remove", victim)) return responder.reject(*refusal);
    }
  }
  std::error_code ec;
  const auto status = fs::symlink_status(victim, ec);
  if (ec || !fs::exists(status))
    return responder.reject("failed to remove " + requested.string() + ": " + os_error(ENOENT));
  if (fs::is_directory(status) && recursive)
    fs::remove_all(victim, ec);
  else
    fs::remove(victim, ec);
  if (ec) return responder.reject("failed to remove " + requested.string() + ": " + os_error(ec.value()));
  responder.resolve(nullptr);
}

constexpr CommandTable kFsCommands{
    std::array{responding("write_file", write_file), responding("mkdir", make_dir), responding("remove", remove_path)}};

}  // namespace

shell::Plugin make_fs_plugin() {
  shell::Plugin plugin;
  plugin.name = "fs";
  plugin.router = plugin_router(kFsCommands);
  return plugin;
}

}  // namespace keyloft::plugins
