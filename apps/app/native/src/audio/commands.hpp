#pragma once
// The audio commands and their rows (kCommands) for the application's
// table: each handler reads the managed state first, then the arguments,
// then makes one engine call.

#include <array>
#include <string_view>

#include <asio/awaitable.hpp>

#include "audio/stream/audio_state.hpp"
#include "lib/args.hpp"
#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace keyloft::audio::commands {

inline shell::Answer to_answer(AudioAnswer a) {
  return a.ok ? shell::Answer::success(std::move(a.value)) : shell::Answer::failure(std::move(a.error));
}

inline shell::Answer ensure(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_ensure(*state));
}
inline shell::Answer blip(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_blip(*state));
}
inline shell::Answer note_on(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  const auto note = args.u8("note");
  const auto velocity = args.u8("velocity");
  return to_answer(audio_note_on(*state, note, velocity));
}
inline shell::Answer note_off(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_note_off(*state, args.u8("note")));
}
inline shell::Answer all_off(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_all_off(*state));
}
inline shell::Answer set_volume(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_set_volume(*state, args.number("volume")));
}
inline shell::Answer set_muted(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_set_muted(*state, args.boolean("muted")));
}
// A listing can take half a second (ALSA reads its configuration and asks
// every card): it waits for the worker on the blocking pool, so the window
// stays live meanwhile.
inline asio::awaitable<shell::Answer> list_output_devices(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  // (A named job: GCC 12 destroys temporaries inside a co_await expression twice.)
  auto list = [state] { return audio_list_output_devices(*state); };
  auto answer = co_await runtime().run_blocking(std::move(list));
  co_return to_answer(std::move(answer));
}
inline shell::Answer set_output_device(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_set_output_device(*state, args.text_or_null("deviceId")));
}

}  // namespace keyloft::audio::commands

namespace keyloft::audio {

inline constexpr std::string_view kPermission = "allow-audio";

inline constexpr std::array kCommands{
    answered_in_place("audio_blip", commands::blip, kPermission),
    answered_in_place("audio_note_off", commands::note_off, kPermission),
    answered_in_place("audio_set_muted", commands::set_muted, kPermission),
    answered_in_place("audio_set_volume", commands::set_volume, kPermission),
    on_main_thread("audio_ensure", commands::ensure, kPermission),
    on_main_thread("audio_note_on", commands::note_on, kPermission),
    on_main_thread("audio_all_off", commands::all_off, kPermission),
    as_task("audio_list_output_devices", commands::list_output_devices, kPermission),
    on_main_thread("audio_set_output_device", commands::set_output_device, kPermission),
};

}  // namespace keyloft::audio
