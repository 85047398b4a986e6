#pragma once
// Shared inside the permissions module only.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/acl.hpp"

namespace keyloft::acl::detail {

// Every manifest, the program's made from `program` and those of `plugins`
// from theirs.
std::map<std::string, PermissionManifest> build_manifests(const std::vector<ProgramCommand>& program,
                                                          const PluginCommands& plugins);

// Glob over one text: '*' any run, '?' one character.
bool glob_text(std::string_view pattern, std::string_view text);

}  // namespace keyloft::acl::detail
