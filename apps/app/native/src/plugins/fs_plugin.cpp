// File access for the pages, held to the path scopes of the grant.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "permissions/acl.hpp"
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
  if (auto refusal = acl::check_path(key, requested)) {
    responder.reject(*refusal);
    return std::nullopt;
  }
  // Resolvable at the check; links changed since (a loop now) are refused
  // here rather than left unanswered.
  auto target = acl::normalize_for_scope(requested);
  if (!target) responder.reject("forbidden path: " + requested.string());
  return target;
}

// Whole-file write through a temporary file beside the target and a rename,
// so a failed write never leaves a half-written file in place of the old one.
std::optional<std::string> write_whole_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  // A short hidden temporary name, so a long target name still fits.
  std::random_device rd;
  char tag[20];
  std::snprintf(tag, sizeof tag, "%08x%08x", rd(), rd());
  const fs::path temp = target.parent_path() / (std::string(".kl-") + tag + ".partial");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return "failed to write file " + target.string() + ": " + os_error(errno);
  // A replaced file keeps its permission bits, but never setuid, setgid or
  // sticky: a page must not be able to plant a privileged program.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return "failed to write file " + target.string() + ": " + os_error(err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return "failed to write file " + target.string() + ": " + os_error(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return "failed to write file " + target.string() + ": " + os_error(err);
  }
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
