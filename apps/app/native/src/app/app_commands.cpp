/*
 * Joins the feature modules' rows into one constant table that the application's dispatcher routes
 * through. It also turns those rows, the commands still to be built and the Bluetooth LE plug-in's
 * rows into name-and-permission pairs for the permission tables.
 */
#include "app/app_commands.hpp"

#include "video/amt_engine_cache/commands.hpp"
#include "archive/search.hpp"
#include "audio/commands.hpp"
#include "bitmidi/search.hpp"
#include "ble-plugin/src/commands.hpp"
#include "library_saved/commands.hpp"
#include "midi/commands.hpp"
#include "platform/platform.hpp"
#include "update_download/download.hpp"
#include "video/youtube_amt/commands.hpp"
#include "video/youtube_fetch/commands.hpp"

namespace keyloft {

namespace {

// One row per command, joined from the modules; a duplicate name does not compile.
constexpr CommandTable kAppCommands{join_rows(
    platform::kCommands, audio::kCommands, midi::kCommands, library::kCommands, archive::kCommands, bitmidi::kCommands,
    update::kCommands, youtube_fetch::kCommands, youtube_amt::kCommands, amt_engine_cache::kCommands)};

}  // namespace

bool dispatch_app_command(shell::Invocation& call, shell::Responder& responder, shell::AppHandle& app) {
  return dispatch_command(kAppCommands, call, responder, app);
}

std::span<const Command> app_commands() { return kAppCommands.rows(); }

// Copies each name and permission into owned strings, with table rows first. kCommandsToBuild has
// size 0, so the second loop adds nothing.
std::vector<acl::ProgramCommand> app_permission_vocabulary() {
  std::vector<acl::ProgramCommand> out;
  for (const Command& c : app_commands()) out.push_back({std::string(c.name), std::string(c.permission)});
  for (const CommandToBuild& c : kCommandsToBuild) out.push_back({std::string(c.name), std::string(c.permission)});
  return out;
}

// Returns one entry keyed by the plug-in's name, listing each row of ble::wendle_commands() as a
// name and permission pair.
acl::PluginCommands plugin_permission_vocabulary() {
  std::vector<acl::ProgramCommand> wendle;
  for (const Command& c : ble::wendle_commands()) wendle.push_back({std::string(c.name), std::string(c.permission)});
  return {{std::string(ble::kWendlePlugin), std::move(wendle)}};
}

// Must run before acl::tables() is first used, which is why build_app_context calls it first.
void install_app_permissions() {
  acl::install_program_commands(app_permission_vocabulary(), plugin_permission_vocabulary());
}

}  // namespace keyloft
