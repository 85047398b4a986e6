#pragma once
// The user's folders, the one place they are looked up: the home folder
// (HOME, else the account's record, read thread-safely) and the XDG user
// folders. Resolved anew on every call from the environment; safe from any
// thread. The cache folder built on these is lib/files.hpp's user_cache_dir().

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace keyloft {

// The account's home folder from the password database ("" when unknown).
std::string account_home();

// HOME when it is an absolute path, else the account's home when absolute.
std::optional<std::filesystem::path> home_dir();

// An XDG user folder ("DOWNLOAD", "DOCUMENTS", "DESKTOP", "MUSIC") from
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else
// ~/Downloads, ~/Documents, ~/Desktop, ~/Music.
std::optional<std::filesystem::path> user_dir(std::string_view xdg_name);

}  // namespace keyloft
