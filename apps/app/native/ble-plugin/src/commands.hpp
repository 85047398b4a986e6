#pragma once
// The plug-in's commands, one `responding` row each (lib/dispatch.hpp):
// argument reading (lib/args.hpp, with the bridge's texts) and one handler
// operation. A few rows answer in place on the main thread; the others run
// as tasks on the async run-time (each on its own strand) and answer when
// their operation ends. The plug-in's permission names are made from the
// rows (app/app_commands.cpp).
//
//   shell::Plugin p = make_wendle_plugin([] { return ble_handler(); });
//   bridge->add_plugin(std::move(p));   // its setup manages the handler cell
//
// Every command body first looks at the handler cell: empty answers
// "Handler not initialized" (after the arguments were read). Argument errors
// answer before any body runs; a name outside the table is left unanswered
// (the bridge answers "not found").

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "handler.hpp"
#include "lib/dispatch.hpp"
#include "shell/app_handle.hpp"

namespace keyloft::ble {

using HandlerCell = std::function<std::shared_ptr<BleHandler>()>;

inline constexpr std::string_view kWendlePlugin = "wendle";

shell::Plugin make_wendle_plugin(HandlerCell cell);

// The plug-in's rows, each with the permission group that grants it (none:
// no window may call it).
std::span<const Command> wendle_commands();

}  // namespace keyloft::ble
