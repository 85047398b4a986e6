#pragma once
// The application's one command table, joined from the rows each feature
// module exports, and the program part of the permission vocabulary made from
// those rows plus the commands still to be built, and from the Bluetooth LE
// plug-in's rows.
//
// To add a command: add its row to its module's kCommands (copy
// audio/commands.hpp); a new module's kCommands is joined in
// app_commands.cpp. Remove the name from kCommandsToBuild when its row lands.
// The grant itself is written down in permissions/grant.cpp.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "permissions/acl.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft {

// The application's command handler, installed by start-up. Called on the
// main thread; tasks go to the process-wide run-time.
bool dispatch_app_command(shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app);

// The rows of the application's table, ordered by name length.
std::span<const Command> app_commands();

// Commands the grant already names but whose rows are not built yet, with
// the permission that grants each.
struct CommandToBuild {
  std::string_view name;
  std::string_view permission;
};
inline constexpr std::array<CommandToBuild, 0> kCommandsToBuild{};

// Every program command key with its permission: the table's rows, then the
// commands still to be built.
std::vector<acl::ProgramCommand> app_permission_vocabulary();

// The plug-ins whose permissions are made from their rows (the Bluetooth LE
// plug-in), each command with its row's permission group.
acl::PluginCommands plugin_permission_vocabulary();

// Hands both vocabularies to the permission tables; start-up and tests call
// it before the tables are first used.
void install_app_permissions();

}  // namespace keyloft
