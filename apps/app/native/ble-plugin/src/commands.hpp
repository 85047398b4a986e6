#pragma once
// The plug-in's 19 commands as rows: argument reading (lib/args.hpp, with
// the bridge's texts) and one handler operation each. Three rows answer in
// place on the main thread; the other 16 run as tasks on the async run-time
// (each on its own strand) and answer when their operation ends.
//
//   shell::Plugin p = make_wendle_plugin([] { return ble_handler(); });
//
// Every command body first looks at the handler cell: empty answers
// "Handler not initialized" (after the arguments were read). Argument errors
// answer before any body runs; a name outside the table is left unanswered
// (the bridge answers "not found").

#include <functional>
#include <memory>
#include <string_view>

#include "handler.hpp"
#include "shell/app_handle.hpp"

namespace keyloft::ble {

using HandlerCell = std::function<std::shared_ptr<BleHandler>()>;

shell::Plugin make_wendle_plugin(HandlerCell cell);

// The names the router knows, in table order.
std::vector<std::string_view> wendle_command_names();

}  // namespace keyloft::ble
