/*
 * Silences sound left by a departed page by calling the all-off functions of whichever audio and
 * MIDI states are managed, with their results ignored.
 */
#include "app/page_gone.hpp"

#include "audio/stream/audio_state.hpp"
#include "midi/engine/midi_state.hpp"

namespace keyloft {

void silence_after_page_gone(shell::AppHandle& app) {
  if (auto audio = app.state<audio::AudioState>()) (void)audio::audio_all_off(*audio);
  if (auto midi = app.state<midi::MidiState>()) (void)midi::midi_all_notes_off(*midi);
}

void install_page_gone_silence(shell::Bridge& bridge) {
  bridge.set_page_gone_hook([&bridge](std::uint64_t) { silence_after_page_gone(bridge.app()); });
}

}  // namespace keyloft
