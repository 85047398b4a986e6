// File access for the pages, held to the path scopes of the grant.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lib/dispatch.hpp"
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

// The checked, resolved path; nullopt once the refusal is answered.
std::optional<fs::path> scoped(const shell::Invocation& call, const fs::path& requested, shell::Responder& responder) {
  const std::string key = "plugin:fs|" + call.command;
  // The system reads a name only up to a NUL, so the checked path and the
  // one acted on would differ ("updates/\0x" is the folder itself).
  if (requested.native().find('\0') != std::string::npos) {
    responder.reject("forbidden path: " + requested.string());
    return std::nullopt;
  }
  // The one write after the save dialog may go where the user chose; it uses
  // the grant up even inside the scope.
  const bool chosen = call.command == "write_file" && acl::take_chosen_path(requested);
  if (auto refusal = chosen ? std::nullopt : acl::check_path(key, requested)) {
    responder.reject(*refusal);
    return std::nullopt;
  }
  // Resolvable at the check; links changed since (a loop now) are refused
  // here rather than left unanswered.
  auto target = acl::normalize_for_scope(requested);
  if (!target) responder.reject("forbidden path: " + requested.string());
  return target;
}

// Whole-file write; a replaced file keeps its permission bits but never
// setuid, setgid or sticky: a page must not be able to plant a privileged program.
std::optional<std::string> write_whole_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  const std::string text = "failed to write file " + target.string() + ": ";
  const WriteErrorTexts texts{text, text, text, &os_error};
  auto written = write_file_atomic(target, std::span(bytes), texts, {.unique_temp = true, .keep_mode = true});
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
  auto target = scoped(call, requested, responder);
  if (!target) return;
  // On the blocking pool, off the main thread: update files are large.
  (void)keyloft::runtime().spawn_blocking(
      [target = *target, bytes = std::move(bytes), responder = std::move(responder)]() mutable {
        if (auto err = write_whole_file(target, bytes))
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
