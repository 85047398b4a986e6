#include "permissions/chosen_paths.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>

#include "permissions/acl.hpp"

namespace keyloft::acl {
namespace fs = std::filesystem;

namespace {

// One dialog is open at a time; a few unused grants (dialogs answered but
// never written to) are all that can pile up.
constexpr std::size_t kMaxGrants = 4;

struct Grant {
  std::uint64_t page_id;
  fs::path path;
  bool operator==(const Grant&) const = default;
};

std::mutex grants_mutex;
std::deque<Grant> grants;

}  // namespace

void grant_chosen_path(std::uint64_t page_id, const fs::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return;
  auto resolved = normalize_for_scope(path);
  if (!resolved) return;
  std::lock_guard lock(grants_mutex);
  grants.push_back({page_id, std::move(*resolved)});
  while (grants.size() > kMaxGrants) grants.pop_front();
}

bool take_chosen_path(std::uint64_t page_id, const fs::path& path) {
  if (!path.is_absolute()) return false;
  // Resolved now, so a link swapped in since the dialog leads nowhere granted.
  auto resolved = normalize_for_scope(path);
  if (!resolved) return false;
  std::lock_guard lock(grants_mutex);
  auto it = std::find(grants.begin(), grants.end(), Grant{page_id, *resolved});
  if (it == grants.end()) return false;
  grants.erase(it);
  return true;
}

}  // namespace keyloft::acl
