#pragma once
// The library commands as rows of the application's dispatcher. Each reads
// its arguments, moves the file work to the blocking pool and answers the
// engine's value as JSON or its error text. A pool job that ends abnormally
// answers the command's join text ("List saved join error: {}", ...).
// library_save_midi (download.hpp) runs its network work in the task itself.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "library_saved/download.hpp"
#include "library_saved/library.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft::library {

nlohmann::ordered_json to_json(const SavedMidiItem& item);
nlohmann::ordered_json to_json(const SavedMidiPayload& payload);

namespace commands {
// none -> {items}
asio::awaitable<shell::Answer> list_saved(const CommandArgs& args, shell::AppHandle& app);
// source, id, engineId? -> {base64, fileName, fromCache}
asio::awaitable<shell::Answer> open_saved(const CommandArgs& args, shell::AppHandle& app);
// source, id, engineId?, revision? -> {removedFiles, replaced?}
asio::awaitable<shell::Answer> delete_saved(const CommandArgs& args, shell::AppHandle& app);
// source, id, engineId?, title? -> {base64, suggestedFileName}
asio::awaitable<shell::Answer> export_saved(const CommandArgs& args, shell::AppHandle& app);
// id, title?, base64, engineId? -> {base64, fileName, fromCache}
asio::awaitable<shell::Answer> import_local_midi(const CommandArgs& args, shell::AppHandle& app);
// id, title?, base64 -> {base64, fileName, fromCache}
asio::awaitable<shell::Answer> import_recorded_midi(const CommandArgs& args, shell::AppHandle& app);
}  // namespace commands

inline constexpr std::string_view kPermission = "allow-library-saved";

inline constexpr std::array kCommands{
    as_task("library_list_saved", commands::list_saved, kPermission),
    as_task("library_open_saved", commands::open_saved, kPermission),
    as_task("library_delete_saved", commands::delete_saved, kPermission),
    as_task("library_export_saved", commands::export_saved, kPermission),
    as_task("library_import_local_midi", commands::import_local_midi, kPermission),
    as_task("library_import_recorded_midi", commands::import_recorded_midi, kPermission),
    as_task("library_save_midi", commands::save_midi, kPermission),
};

}  // namespace keyloft::library
