#pragma once
// Paths the user chose in the save dialog. The write scope covers the user's
// main folders only; a file the user picked elsewhere (a stick, /tmp) may
// still be written by the one write that follows the dialog, as file
// dialogs of other web-view shells grant. Each grant names exactly one path,
// belongs to the page that opened the dialog (a reload makes a new page,
// which none of the old grants serve) and is used up by the first
// write_file to it.
//
//   dialog, on accept:     keyloft::acl::grant_chosen_path(call.page_id, chosen);
//   fs write_file:         bool chosen = keyloft::acl::take_chosen_path(call.page_id, requested);

#include <cstdint>
#include <filesystem>

namespace keyloft::acl {

// Remembers `path` (absolute, as the dialog answered it) for one write by
// page `page_id`. Only the latest few grants are kept; an older one lapses.
void grant_chosen_path(std::uint64_t page_id, const std::filesystem::path& path);

// True when `path` resolves (normalize_for_scope) to a path granted to page
// `page_id`; that grant is then gone.
bool take_chosen_path(std::uint64_t page_id, const std::filesystem::path& path);

}  // namespace keyloft::acl
