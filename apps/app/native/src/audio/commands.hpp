#pragma once
// The audio commands as rows of the application's dispatcher: managed state
// first, then the arguments, then the command.

#include "audio/stream/audio_state.hpp"
#include "lib/args.hpp"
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
inline shell::Answer list_output_devices(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_list_output_devices(*state));
}
inline shell::Answer set_output_device(const CommandArgs& args, shell::AppHandle& app) {
  auto state = args.state<AudioState>(app, "state");
  return to_answer(audio_set_output_device(*state, args.text_or_null("deviceId")));
}

}  // namespace keyloft::audio::commands
