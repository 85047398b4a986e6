/*
 * Adapts the MIDI engine to the shell's command table. Each handler takes the MidiState stored
 * under "state" and reads typed arguments by name. It makes one engine call and turns the returned
 * Status or Result into a shell Answer. All four rows share one permission; midi_send is
 * registered with answered_in_place and the other three with on_main_thread.
 */
#pragma once
// The MIDI commands and their rows (kCommands) for the application's table:
// each handler reads the managed state first, then the arguments, then makes
// one engine call.

#include <array>
#include <string_view>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "midi/engine/midi_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft::midi::commands {

// Maps a bare Status to an answer: null on success, otherwise the error text, for engine calls
// that return no value.
inline shell::Answer done(const Status& status) {
  return status ? shell::Answer::success(nullptr) : shell::Answer::failure(status.error());
}

// A listing failure (no sequencer client could be opened) becomes the error answer; otherwise each
// port is serialized into an array in listing order.
inline shell::Answer list_ports(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<MidiState>(app, "state");
  auto ports = midi_list_ports(*state);
  if (!ports) return shell::Answer::failure(ports.error());
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : *ports) list.push_back(to_json(p));
  return shell::Answer::success(std::move(list));
}
// A null outputId is allowed: midi_connect then picks an output port itself or connects the input
// alone.
inline shell::Answer connect(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<MidiState>(app, "state");
  const auto input_id = args.text("inputId");
  const auto output_id = args.text_or_null("outputId");
  return done(midi_connect(*state, app, input_id, output_id));
}
inline shell::Answer disconnect(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<MidiState>(app, "state");
  midi_disconnect(*state);
  return shell::Answer::success(nullptr);
}
// data2 is optional so two-byte messages can be sent; the engine masks the data bytes to 7 bits
// but passes status unchanged.
inline shell::Answer send(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<MidiState>(app, "state");
  const auto status = args.u8("status");
  const auto data1 = args.u8("data1");
  const auto data2 = args.u8_or_null("data2");
  return done(send_midi_message(*state, status, data1, data2));
}

}  // namespace keyloft::midi::commands

namespace keyloft::midi {

// The single permission every row below requires.
inline constexpr std::string_view kPermission = "allow-midi";

inline constexpr std::array kCommands{
    answered_in_place("midi_send", commands::send, kPermission),
    on_main_thread("midi_list_ports", commands::list_ports, kPermission),
    on_main_thread("midi_connect", commands::connect, kPermission),
    on_main_thread("midi_disconnect", commands::disconnect, kPermission),
};

}  // namespace keyloft::midi
