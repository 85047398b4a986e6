/*
 * Finds the user's home folder and XDG user folders by reading the environment, the password
 * database and user-dirs.dirs again on every call, with nothing cached between calls. home_dir
 * prefers an absolute HOME and falls back to the account record. user_dir needs that home, then
 * takes the last usable entry for the name from the config file, and otherwise builds a fixed
 * folder name under home for four known names.
 */
#include "lib/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace keyloft {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative variable counts as absent, so callers fall back to their own
// default.
std::optional<fs::path> env_abs(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs: a line XDG_X_DIR="$HOME/..." or "/abs".
std::optional<fs::path> read_user_dirs(std::string_view xdg_name, const fs::path& home) {
  // XDG_CONFIG_HOME counts only when it is absolute; otherwise home/.config is used.
  fs::path config = env_abs("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  const std::string key = "XDG_" + std::string(xdg_name) + "_DIR=";
  std::string line;
  std::optional<fs::path> found;
  // Each matching line overwrites found, so the last usable line wins; lines with a malformed
  // value are skipped and keep the earlier result.
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(start);
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    // The value must be in double quotes, and text after the closing quote is ignored:
    // XDG_MUSIC_DIR="$HOME/Music" # x gives $HOME/Music.
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(1, close - 1);
    // "$HOME" must be followed by nothing or '/', so "$HOMEX/a" is skipped. Leading slashes are
    // stripped so that path / tail stays under home instead of being replaced by an absolute path:
    // "$HOME//Music" gives home/Music, and "$HOME" gives home itself.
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

std::string account_home() {
  // sysconf returns -1 when there is no known limit, and then 16384 bytes are used.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd record{};
  passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small, so it doubles (16384, 32768, …) up to 1 MiB. Past that
    // size ERANGE falls through as an error and the result is "".
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

std::optional<fs::path> home_dir() {
  if (auto h = env_abs("HOME")) return h;
  // The account home is only used when it is absolute.
  if (std::string home = account_home(); !home.empty() && home[0] == '/') return fs::path(home);
  return std::nullopt;
}

std::optional<fs::path> user_dir(std::string_view xdg_name) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto configured = read_user_dirs(xdg_name, *home)) return configured;
  // The fallbacks cover only these four names; any other name without a config entry gives
  // nullopt.
  if (xdg_name == "DOWNLOAD") return *home / "Downloads";
  if (xdg_name == "DOCUMENTS") return *home / "Documents";
  if (xdg_name == "DESKTOP") return *home / "Desktop";
  if (xdg_name == "MUSIC") return *home / "Music";
  return std::nullopt;
}

}  // namespace keyloft
