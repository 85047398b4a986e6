#pragma once
// Where the save dialog opens for the path a page proposes. A page's
// proposal must not become a place the user accepts with one Return without
// seeing it: the dialog starts in the proposed folder only when that is an
// existing folder the user could pick by name (no part of its real path is
// hidden), else in the user's Music folder, else the home folder. The name
// is the proposal's last part, never a hidden one.

#include <filesystem>
#include <optional>
#include <string>

namespace keyloft::plugins {

struct SaveDialogStart {
  std::filesystem::path folder;  // empty: leave the dialog's own choice
  std::string name;              // empty: no name proposed
};

// From the proposed path as the page sent it (absolute or a bare name, a
// folder or a file); the user's folders are looked up anew.
SaveDialogStart save_dialog_start(const std::optional<std::string>& proposed);

}  // namespace keyloft::plugins
